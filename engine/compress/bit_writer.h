// The bit stream of code-table and compressed-text records.
//
// Bits are packed into 32-bit words from bit 0 (least significant) upwards,
// exactly as DEFLATE packs them into bytes but with a word as the unit; each
// finished word is stored big-endian. A field of n bits goes in least
// significant bit first, so a Huffman code is handed over bit-reversed to
// come out first bit first. A stream holds at most kMaxStreamWords words.
//
// The writer keeps pending bits in a 64-bit register and stores a word as soon
// as 32 bits are pending, which gives the same words and the same point of
// failure as filling one word at a time.
#pragma once

#include <cstdint>

#include "engine/core/host_io.h"

namespace norvo {

constexpr uint32_t kMaxStreamWords = 1024;

struct BitWriter {
    uint8_t* out;          // room for kMaxStreamWords words
    uint32_t words;        // words stored so far
    uint64_t pending;      // bits not yet stored, the oldest in bit 0
    uint32_t pendingBits;  // < 32 between calls
    bool overflow;         // set once a word would not fit; sticky
};

// Starts an empty stream writing to out.
inline void startBits(BitWriter* w, uint8_t* out) {
    w->out = out;
    w->words = 0;
    w->pending = 0;
    w->pendingBits = 0;
    w->overflow = false;
}

// Appends the n low bits of value. True on success; false when a full word
// had to be stored while kMaxStreamWords were already stored (and on every
// call after), so a caller may test flushBits alone.
// IN assertion: n <= 32.
inline bool putBits(BitWriter* w, uint32_t value, uint32_t n) {
    if (w->overflow) return false;
    uint64_t bits = n == 32 ? value : value & ((1u << n) - 1u);
    w->pending |= bits << w->pendingBits;
    w->pendingBits += n;
    if (w->pendingBits >= 32) {
        if (w->words == kMaxStreamWords) {
            w->overflow = true;
            return false;
        }
        put32be(w->out + 4 * w->words, static_cast<uint32_t>(w->pending));
        w->words += 1;
        w->pending >>= 32;
        w->pendingBits -= 32;
    }
    return true;
}

// Stores a partly filled word, its remaining bits 0; nothing when no bits are
// pending. True on success, false when the stream overflowed now or before.
inline bool flushBits(BitWriter* w) {
    if (w->overflow) return false;
    if (w->pendingBits == 0) return true;
    if (w->words == kMaxStreamWords) {
        w->overflow = true;
        return false;
    }
    put32be(w->out + 4 * w->words, static_cast<uint32_t>(w->pending));
    w->words += 1;
    w->pending = 0;
    w->pendingBits = 0;
    return true;
}

}  // namespace norvo
