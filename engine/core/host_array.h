// A growing array of plain values in host memory, for readers that learn
// how many entries there are only as they read them. It owns no destructor:
// its owner calls release on every way out, so that a structure holding
// several arrays can be handed around as plain data.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/host.h"

namespace norvo {

template <class T>
struct HostArray {
    T* data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    // Appends v, doubling the block when it is full. 1 on success, 0 when the
    // host refuses memory or the array would pass 2^31 bytes (then nothing
    // changes).
    int append(const HostCallbacks* host, const T& v) {
        if (count == capacity) {
            const uint64_t grown = capacity == 0 ? 16 : 2 * static_cast<uint64_t>(capacity);
            if (grown * sizeof(T) > 0x7FFFFFFFu) return 0;
            T* p = static_cast<T*>(host->alloc(host->userData, static_cast<uint32_t>(grown * sizeof(T))));
            if (p == nullptr) return 0;
            if (count != 0) std::memcpy(static_cast<void*>(p), data, count * sizeof(T));
            if (data != nullptr) host->free(host->userData, data);
            data = p;
            capacity = static_cast<uint32_t>(grown);
        }
        data[count++] = v;
        return 1;
    }

    void release(const HostCallbacks* host) {
        if (data != nullptr) host->free(host->userData, data);
        data = nullptr;
        count = capacity = 0;
    }
};

}  // namespace norvo
