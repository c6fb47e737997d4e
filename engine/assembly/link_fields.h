// The 32-byte header of a link working-file entry (numbers in host byte
// order), and the flags the encoders look at.
#pragma once

#include <cstdint>

#include "engine/assembly/item_fields.h"

namespace norvo {

constexpr uint32_t kLinkHeaderSize = 32;
constexpr uint8_t kLinkResolved = 0x01;
constexpr uint8_t kLinkGlobalBookmark = 0x04;
constexpr uint8_t kLinkDocumentBookmark = 0x08;
constexpr uint32_t kNoLocation = 0xFFFFFFFF;  // a resolved target that leads nowhere

struct LinkHeader {
    uint32_t start, end, target;
    uint8_t flags;
    uint16_t addressLength, fragmentLength;
    uint32_t length() const { return kLinkHeaderSize + addressLength + fragmentLength; }
};

inline LinkHeader linkHeader(const uint8_t* h) {
    return LinkHeader{field32(h, 4), field32(h, 8), field32(h, 12), h[16], field16(h, 28), field16(h, 30)};
}

}  // namespace norvo
