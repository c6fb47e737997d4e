// The codes of a group; see group_codes.h for the algorithm.

#include "engine/compress/group_codes.h"

#include <cstring>

#include "engine/compress/length_distance.h"
#include "engine/compress/match_finder.h"

namespace norvo {

void clearFrequencies(GroupFrequencies* f) { std::memset(f, 0, sizeof *f); }

// A distance of 0 marks a literal; otherwise the token byte is the match length less kMinMatch.
// Counts add up across calls, so clearFrequencies has to run before a group's first piece.
void countPieceSymbols(GroupFrequencies* f, const uint8_t* tokenBytes, const uint16_t* tokenDistances,
                       uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (tokenDistances[i] == 0) {
            f->literalLength[tokenBytes[i]] += 1;
        } else {
            f->literalLength[257 + kLengthCodeOf.code[tokenBytes[i]]] += 1;
            f->distance[kDistanceCodeOf.code[tokenDistances[i]]] += 1;
        }
    }
    // This also makes sure symbol 256 gets a code, so the maxCode - 256 field in encodeCodeTable
    // cannot go negative.
    f->literalLength[kEndOfBlock] += 1;
}

void buildGroupCodes(const GroupFrequencies& f, HuffmanWork* work, GroupCodes* out) {
    HuffmanCode& lit = out->literalLength;
    HuffmanCode& dist = out->distance;
    HuffmanCode& cl = out->codeLength;
    lit.maxCode = buildCode(f.literalLength, kLiteralLengthSymbols, kLiteralLengthMaxBits, work, lit.lengths,
                            lit.codes);
    dist.maxCode = buildCode(f.distance, kDistanceSymbols, kDistanceMaxBits, work, dist.lengths, dist.codes);

    // The code-length code comes last because it is built from the run symbols of the two finished
    // length sequences.
    uint16_t clFrequencies[kCodeLengthSymbols] = {};
    auto tally = [&](uint32_t symbol, uint32_t, uint32_t) { clFrequencies[symbol] += 1; };
    forEachRunSymbol(lit.lengths, static_cast<uint32_t>(lit.maxCode + 1), tally);
    forEachRunSymbol(dist.lengths, static_cast<uint32_t>(dist.maxCode + 1), tally);
    cl.maxCode = buildCode(clFrequencies, kCodeLengthSymbols, kCodeLengthMaxBits, work, cl.lengths, cl.codes);

    // Trailing zero lengths are not sent. If symbol 2 is the last one used in this order, last
    // stops at 15 and the header field holds 12; the floor of 3 keeps that field from going
    // negative.
    int last = kCodeLengthSymbols - 1;
    while (last > 3 && cl.lengths[kCodeLengthOrder[last]] == 0) last -= 1;
    out->lastLengthCode = last;
}

bool encodeCodeTable(BitWriter* w, const GroupCodes& c) {
    const HuffmanCode& cl = c.codeLength;
    // Overflow is sticky in the writer, so these results can be ignored and the closing flushBits
    // reports it.
    putBits(w, static_cast<uint32_t>(c.literalLength.maxCode - 256), 5);
    putBits(w, static_cast<uint32_t>(c.distance.maxCode), 5);
    putBits(w, static_cast<uint32_t>(c.lastLengthCode - 3), 4);
    for (int i = 0; i <= c.lastLengthCode; ++i) putBits(w, cl.lengths[kCodeLengthOrder[i]], 3);

    // This repeats the walk tally made, so each symbol sent was counted. Twenty zeros go out as
    // symbol 18 with the value 9 in 7 extra bits.
    auto send = [&](uint32_t symbol, uint32_t extra, uint32_t extraBits) {
        putBits(w, cl.codes[symbol], cl.lengths[symbol]);
        if (extraBits != 0) putBits(w, extra, extraBits);
    };
    forEachRunSymbol(c.literalLength.lengths, static_cast<uint32_t>(c.literalLength.maxCode + 1), send);
    forEachRunSymbol(c.distance.lengths, static_cast<uint32_t>(c.distance.maxCode + 1), send);
    return flushBits(w);
}

bool encodePiece(BitWriter* w, const GroupCodes& c, const uint8_t* tokenBytes, const uint16_t* tokenDistances,
                 uint32_t count) {
    const uint8_t* litLen = c.literalLength.lengths;
    const uint16_t* litCode = c.literalLength.codes;
    const uint8_t* distLen = c.distance.lengths;
    const uint16_t* distCode = c.distance.codes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = tokenBytes[i];
        const uint32_t d = tokenDistances[i];
        if (d == 0) {
            putBits(w, litCode[b], litLen[b]);
            continue;
        }
        // A code and its extra bits go in as one field: the code first.
        const uint32_t length = b + kMinMatch;
        const int lc = kLengthCodeOf.code[b];
        const int ls = 257 + lc;
        // putBits sends low bits first, so the extra value sits above the code: after a 7-bit
        // code, one extra bit is shifted by 7 and 8 bits go in.
        putBits(w, litCode[ls] | ((length - kLengthBase[lc]) << litLen[ls]), litLen[ls] + kLengthExtra[lc]);
        const int dc = kDistanceCodeOf.code[d];
        putBits(w, distCode[dc] | ((d - kDistanceBase[dc]) << distLen[dc]), distLen[dc] + kDistanceExtra[dc]);
    }
    // End-of-block tells a reader where the tokens stop, since the flush may pad the last word
    // with zero bits.
    putBits(w, litCode[kEndOfBlock], litLen[kEndOfBlock]);
    return flushBits(w);
}

}  // namespace norvo
