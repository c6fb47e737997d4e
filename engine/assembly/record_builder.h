// A record being built in a fixed buffer: big-endian fields appended in
// order, as every record of the output file holds its numbers. Appending
// past the capacity sets a sticky overflow flag instead of writing, so an
// encoder checks once, before it hands the bytes on.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/host_io.h"

namespace norvo {

template <uint32_t Capacity>
class RecordBuilder {
public:
    void clear() {
        size_ = 0;
        overflow_ = false;
    }
    void u8(uint32_t v) {
        if (room(1)) bytes_[size_++] = static_cast<uint8_t>(v);
    }
    void u16(uint32_t v) {
        if (room(2)) put16be(bytes_ + size_, v), size_ += 2;
    }
    void u32(uint32_t v) {
        if (room(4)) put32be(bytes_ + size_, v), size_ += 4;
    }
    void bytes(const void* p, uint32_t n) {
        if (n != 0 && room(n)) std::memcpy(bytes_ + size_, p, n), size_ += n;
    }
    // Rewrites a 16-bit field already appended at offset `at`.
    void set16(uint32_t at, uint32_t v) {
        if (at + 2 <= size_)
            put16be(bytes_ + at, v);
        else
            overflow_ = true;
    }

    const uint8_t* data() const { return bytes_; }
    uint32_t size() const { return size_; }
    bool overflow() const { return overflow_; }

private:
    bool room(uint32_t n) {
        if (overflow_ || n > Capacity - size_) overflow_ = true;
        return !overflow_;
    }
    uint8_t bytes_[Capacity];
    uint32_t size_ = 0;
    bool overflow_ = false;
};

}  // namespace norvo
