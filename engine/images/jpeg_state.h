// The state of one JPEG decode, shared by the marker parser, the entropy
// reader and the two scan decoders.
//
// The decoder reads baseline, extended sequential and progressive Huffman
// frames of 8-bit precision with one to three components. Only the frame's
// first component (the luminance of every JFIF file) becomes samples; the
// others are decoded only as far as the bit stream needs to stay in step.
//
// REFERENCES: ITU-T T.81 (ISO/IEC 10918-1), Annexes A (frame and scan
// geometry), B (marker segments), C (Huffman tables), F (sequential
// decoding) and G (progressive decoding); JFIF 1.02 (the APP0 segment).
#pragma once

#include <cstdint>

#include "engine/images/raster.h"
#include "engine/images/source_reader.h"

namespace norvo {

constexpr int kJpegMaxComponents = 3;

// One component of the frame.
struct FrameComponent {
    uint32_t id;  // the 8-bit identifier scans refer to
    uint32_t h;   // horizontal sampling factor, 1..4
    uint32_t v;   // vertical sampling factor, 1..4
    uint32_t tq;  // quantisation table, 0..3
    uint32_t td;  // DC table of the latest scan that named the component, 0..3
    uint32_t ta;  // AC table of that scan, 0..3
};

// Bits peeked at once by the table lookup in front of the decoding tree.
constexpr int kHuffmanLookupBits = 11;

// A Huffman table and its decoding tree. Tree entries: 0 = no child (the walk
// goes back to the root), 1..255 = an inner node, 256 + s = a leaf for symbol
// s. Node 0 is the root.
struct HuffmanTable {
    uint32_t defined;
    uint8_t bits[17];  // bits[l] = number of codes of length l, 1..16
    uint8_t huffval[256];
    uint16_t zeroChild[256];
    uint16_t oneChild[256];
    // For every 11-bit prefix: lookupLength 1..11 with lookupValue a symbol
    // when a leaf is reached within those bits; kLookupContinue with
    // lookupValue the inner node reached after all 11; 0 when the walk met a
    // missing child (the bit-wise walk takes over from the root).
    uint8_t lookupLength[1 << kHuffmanLookupBits];
    uint8_t lookupValue[1 << kHuffmanLookupBits];
    // For every 11-bit prefix that holds a whole code and, for a symbol with
    // magnitude size s = symbol & 15 > 0, its s magnitude bits: the bits
    // they take in bits 0..7; in bits 8..15 the run (symbol >> 4) for s > 0,
    // or 0x80 | run for s = 0; the extended value in bits 16..31 (s > 0).
    // 0 for every other prefix.
    uint32_t fast[1 << kHuffmanLookupBits];
};
constexpr uint8_t kLookupContinue = 0x80;
constexpr uint32_t kFastSizeZero = 0x8000;

// Blocks of a progressive plane's row a window holds.
constexpr uint32_t kWindowBlocks = 64;

struct JpegDecoder {
    ImageWorkspace* workspace;
    // Positioned in the entropy-coded data; positions count from the end of
    // the first scan header.
    SourceReader entropyReader;

    uint32_t frameSeen;
    uint32_t progressive;
    uint32_t width, height;
    uint32_t componentCount;
    FrameComponent components[kJpegMaxComponents];
    uint32_t maxH, maxV;

    uint32_t scanCount;
    FrameComponent* scanComponents[kJpegMaxComponents];
    uint32_t ss, se, ah, al;

    HuffmanTable huffman[8];  // 0..3 DC, 4..7 AC
    uint16_t quant[4][64];    // natural (row-major) order

    uint32_t restartInterval;
    uint32_t restartCountdown;
    int32_t dcPredictor[4];
    uint32_t eobRun;

    // The bit reader. bitBuffer holds bitCount unread bits, the next one in
    // bit 63. currentByte is the last byte fetched (repeated once the data
    // end). markerAhead: filling stopped at a marker, which the reader is
    // positioned at; no more bits follow it. fetchEnd[n % 16] is the reader
    // position after the n-th fetched byte, so that bits fetched ahead can be
    // given back to the reader at a restart marker or the end of a scan.
    uint64_t bitBuffer;
    uint32_t bitCount;
    uint32_t markerAhead;
    uint32_t currentByte;
    uint32_t fetchCount;
    uint32_t fetchEnd[16];

    uint32_t outputComponentId;
    uint32_t endOfImage;

    // Where up to four block rows of a spilled progressive plane, up to
    // kWindowBlocks blocks of 16-bit coefficients each, are read and written.
    alignas(16) uint8_t planeWindow[4][kWindowBlocks * 128];
};

// Natural (row-major) position of coefficient k in zig-zag order (T.81
// Figure A.6).
extern const uint8_t kZigzag[64];

}  // namespace norvo
