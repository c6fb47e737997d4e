// Field access for the 44-byte headers of the item working file, whose
// numbers are in host byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace norvo {

inline uint32_t field32(const uint8_t* header, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, header + at, sizeof v);
    return v;
}

inline uint16_t field16(const uint8_t* header, uint32_t at) {
    uint16_t v;
    std::memcpy(&v, header + at, sizeof v);
    return v;
}

}  // namespace norvo
