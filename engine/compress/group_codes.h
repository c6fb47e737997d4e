// The codes of a group of pieces: symbol counts, the three Huffman codes, the
// code-table bit stream and the coded pieces.
//
// ALGORITHM
// The tokens of all pieces of a group are counted into one literal/length
// and one distance frequency table (each piece adding one end-of-block). From
// them a literal/length code (286 symbols, at most 15 bits) and a distance
// code (30 symbols, 15 bits) are built. Their code lengths, each sequence
// run-length coded on its own with the symbols 0..18 of DEFLATE, are counted
// to build the code-length code (19 symbols, 7 bits).
//
// The code table is a DEFLATE dynamic block header without the three block
// header bits: HLIT, HDIST and HCLEN, the code-length code's lengths in the
// fixed permuted order, then the two run-coded length sequences. A piece is
// its tokens coded with those codes, then end-of-block.
//
// REFERENCES: RFC 1951 (DEFLATE), sections 3.2.5 to 3.2.7.
#pragma once

#include <cstdint>

#include "engine/compress/bit_writer.h"
#include "engine/compress/huffman.h"

namespace norvo {

constexpr int kLiteralLengthSymbols = 286;  // 0..255 literals, 256 end-of-block, 257..285 lengths
constexpr int kDistanceSymbols = 30;
constexpr int kCodeLengthSymbols = 19;  // 0..15 lengths, 16 repeat, 17 and 18 zero runs
constexpr int kEndOfBlock = 256;
constexpr int kLiteralLengthMaxBits = 15;
constexpr int kDistanceMaxBits = 15;
constexpr int kCodeLengthMaxBits = 7;

// position in the code table -> code-length symbol whose length is sent there
inline constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// Symbol counts of one group.
struct GroupFrequencies {
    uint16_t literalLength[kLiteralLengthSymbols];
    uint16_t distance[kDistanceSymbols];
};

// One built code; arrays sized for the largest alphabet.
struct HuffmanCode {
    uint8_t lengths[kMaxSymbols];
    uint16_t codes[kMaxSymbols];  // bit-reversed
    int maxCode;
};

struct GroupCodes {
    HuffmanCode literalLength;
    HuffmanCode distance;
    HuffmanCode codeLength;
    int lastLengthCode;  // last position of kCodeLengthOrder that is sent, >= 3
};

void clearFrequencies(GroupFrequencies* f);

// Adds one piece's tokens to the counts: a literal counts its byte, a match
// its length symbol and its distance code; and one end-of-block.
// IN assertion: the tokens come from tokenizePiece (distances below 4096).
void countPieceSymbols(GroupFrequencies* f, const uint8_t* tokenBytes, const uint16_t* tokenDistances,
                       uint32_t count);

// Builds the literal/length, distance and code-length codes and
// lastLengthCode from a group's counts.
// IN assertion: the counts come from countPieceSymbols over at least one piece.
void buildGroupCodes(const GroupFrequencies& f, HuffmanWork* work, GroupCodes* out);

// The run rule: the code-length symbols that send lengths[0 .. count-1],
// handed to emit(symbol, extraValue, extraBits) in order. Runs of zeros use
// 17 (3..10) and 18 (11..138), at most two zeros are sent as 0; a nonzero
// length is sent once and then repeated with 16 (3..6 copies).
template <typename Emit>
void forEachRunSymbol(const uint8_t* lengths, uint32_t count, Emit&& emit) {
    uint32_t i = 0;
    while (i < count) {
        const uint32_t v = lengths[i];
        uint32_t r = 1;
        while (i + r < count && lengths[i + r] == v) r += 1;
        i += r;
        if (v == 0) {
            while (r > 2) {
                if (r <= 10) {
                    emit(17u, r - 3, 3u);
                    r = 0;
                } else {
                    uint32_t t = r < 138 ? r : 138;
                    emit(18u, t - 11, 7u);
                    r -= t;
                }
            }
            for (; r > 0; --r) emit(0u, 0u, 0u);
        } else {
            emit(v, 0u, 0u);
            r -= 1;
            while (r > 0) {
                if (r < 3) {
                    emit(v, 0u, 0u);
                    r -= 1;
                } else {
                    uint32_t t = r < 6 ? r : 6;
                    emit(16u, t - 3, 2u);
                    r -= t;
                }
            }
        }
    }
}

// Writes the code table (the payload of a type 1 record) and flushes it.
// True when it fits in the stream.
bool encodeCodeTable(BitWriter* w, const GroupCodes& codes);

// Writes a piece's tokens and end-of-block (the payload of a type 2 record)
// and flushes. True when it fits in the stream; false, and the piece is
// stored instead, when it does not.
// IN assertion: the tokens come from tokenizePiece (distances below 4096).
bool encodePiece(BitWriter* w, const GroupCodes& codes, const uint8_t* tokenBytes,
                 const uint16_t* tokenDistances, uint32_t count);

}  // namespace norvo
