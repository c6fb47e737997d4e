// Entropy-coded data: bits with byte stuffing, Huffman symbols, magnitude
// bits, one sequential block, restart markers.
//
// ALGORITHM
// Bytes are fetched one at a time: a byte other than 0xFF is data; 0xFF
// followed (after any further 0xFF fill bytes) by 0 is a data byte 0xFF; 0xFF
// followed by anything else is a marker, past which no bit can be read. At
// the end of the data the last byte fetched is delivered again and again, so
// a truncated scan goes on decoding (into garbage) until its blocks are done
// rather than failing.
//
// Fetched bytes wait in a 64-bit buffer, most significant bit next. The
// buffer runs ahead of the bits used, but never past a marker, and it keeps
// the reader position after each of its last 16 fetches: at a restart marker
// or the end of a scan the whole bytes not yet touched are given back, so the
// reader is exactly where a byte-by-byte reader would be. A bit can thus fail
// only where a byte-by-byte reader fails, and the results are the same.
//
// A Huffman symbol is found by looking the next 9 bits up in the table's
// lookup table; a longer code, or fewer than 9 bits before a marker, goes on
// through the tree one bit at a time. A walk reaching a missing child starts
// again at the root; after 255 bits without a leaf the symbol fails.
//
// REFERENCES: ITU-T T.81 F.1.2.3 (byte stuffing), F.2.2 (decoding
// procedures: DECODE, RECEIVE, EXTEND), F.2.2.5 (restart).
#pragma once

#include <cstring>

#include "engine/images/jpeg_state.h"

namespace norvo {

// Empties the bit buffer at the reader's position (the start of a scan's
// data).
void startEntropyData(JpegDecoder* d);

// Gives the bytes the buffer fetched ahead back to the reader and empties the
// buffer: the reader is then right after the last byte a bit came from.
void returnUnusedBytes(JpegDecoder* d);

// Takes as many whole bytes as the bit buffer has room for straight from
// the reader's window, when eight bytes from the position lie in the window
// and the region and none of them is 0xFF: what byte-by-byte filling gives.
// False when it could not.
inline bool fillBitsFromWindow(JpegDecoder* d) {
    SourceReader* in = &d->entropyReader;
    const uint32_t p = in->position;
    if (p < in->windowStart || p - in->windowStart + 8 > in->windowLength || in->length - p < 8 ||
        p > in->length)
        return false;
    const uint8_t* b = in->window + (p - in->windowStart);
    uint64_t word;
    std::memcpy(&word, b, 8);
    word = __builtin_bswap64(word);
    // A byte of all ones in the word: no 0xFF byte is what makes it simple.
    const uint64_t inverted = ~word;
    if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0) return false;
    const uint32_t take = (64 - d->bitCount) / 8;  // 1 .. 8 bytes
    const uint64_t bytes = take == 8 ? word : word >> (64 - 8 * take) << (64 - 8 * take);
    d->bitBuffer |= bytes >> d->bitCount;
    d->bitCount += 8 * take;
    d->currentByte = b[take - 1];
    for (uint32_t i = 1; i <= 8; ++i) d->fetchEnd[(d->fetchCount + i) & 15] = p + i;
    d->fetchCount += take;
    in->position = p + take;
    return true;
}

// Fetches bytes until the buffer holds more than 56 bits or a marker is
// ahead.
void fillBits(JpegDecoder* d);

// fillBits, with the common case (the window holds the bytes, none 0xFF)
// in line.
inline void refillBits(JpegDecoder* d) {
    if (d->bitCount <= 56 && !d->markerAhead && fillBitsFromWindow(d)) return;
    fillBits(d);
}

// The next bit (0 or 1), or -1 when a marker comes first.
inline int readBit(JpegDecoder* d) {
    if (d->bitCount == 0) {
        refillBits(d);
        if (d->bitCount == 0) return -1;
    }
    const int bit = static_cast<int>(d->bitBuffer >> 63);
    d->bitBuffer <<= 1;
    d->bitCount -= 1;
    return bit;
}

// The next n bits as an unsigned value, most significant first; 0 for n = 0;
// 0xFFFF for n of 16 or more or when a marker comes first.
inline uint32_t receiveBits(JpegDecoder* d, uint32_t n) {
    if (n >= 16) return 0xFFFF;
    if (n == 0) return 0;
    if (d->bitCount < n) {
        refillBits(d);
        if (d->bitCount < n) return 0xFFFF;
    }
    const uint32_t v = static_cast<uint32_t>(d->bitBuffer >> (64 - n));
    d->bitBuffer <<= n;
    d->bitCount -= n;
    return v;
}

// The tree walk behind decodeHuffman, from node after `used` bits.
int decodeHuffmanSlow(JpegDecoder* d, const HuffmanTable* t, uint32_t node, uint32_t used);

// The next symbol through a table (0..255), or -1 (undefined table, marker,
// or 255 bits without a leaf).
inline int decodeHuffman(JpegDecoder* d, const HuffmanTable* t) {
    if (!t->defined) return -1;
    if (d->bitCount < static_cast<uint32_t>(kHuffmanLookupBits)) refillBits(d);
    if (d->bitCount < static_cast<uint32_t>(kHuffmanLookupBits)) return decodeHuffmanSlow(d, t, 0, 0);
    const uint32_t p = static_cast<uint32_t>(d->bitBuffer >> (64 - kHuffmanLookupBits));
    const uint8_t length = t->lookupLength[p];
    if (length == 0) return decodeHuffmanSlow(d, t, 0, 0);
    const uint32_t used = length == kLookupContinue ? kHuffmanLookupBits : length;
    d->bitBuffer <<= used;
    d->bitCount -= used;
    if (length == kLookupContinue) return decodeHuffmanSlow(d, t, t->lookupValue[p], used);
    return t->lookupValue[p];
}

// s magnitude bits as a signed value (T.81 EXTEND); 0 for s <= 0 and on
// failure (a nonzero s never gives 0 otherwise).
inline int32_t receiveExtend(JpegDecoder* d, int s) {
    if (s <= 0) return 0;
    const uint32_t v = receiveBits(d, static_cast<uint32_t>(s));
    if (v == 0xFFFF) return 0;
    if (v < (1u << (s - 1))) return static_cast<int32_t>(v) - (1 << s) + 1;
    return static_cast<int32_t>(v);
}

// One 8 x 8 block of a sequential scan into block (natural order), with the
// DC prediction of scan component scanIndex. False on a bad symbol, a
// coefficient beyond position 63 or a marker.
// block may be null: the block is then decoded and its coefficients dropped.
bool decodeBlockSequential(JpegDecoder* d, uint32_t scanIndex, int32_t* block);

// Expects a restart marker RST0..RST7 where the bits end; resets the DC
// predictors, the end-of-band run and the countdown. False for anything else.
bool processRestart(JpegDecoder* d);

// The restart check before an MCU (or a non-interleaved block).
inline bool restartIfDue(JpegDecoder* d) {
    return d->restartInterval == 0 || d->restartCountdown != 0 || processRestart(d);
}

}  // namespace norvo
