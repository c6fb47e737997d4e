// The match finder: turns one piece of text into literals and back-references.
//
// ALGORITHM
// Every position p of the piece (up to n - 3) is hashed on its next three
// bytes into a 13-bit value. head[h] holds the most recent position with hash
// h, and chain[p] links p to the previous position with the same hash, so the
// candidates for a match at p are visited from the nearest backwards. At most
// kMaxChain candidates are examined; only a strictly longer match replaces
// the one found, so among equally long matches the nearest wins.
//
// The parse is greedy with a one-byte look-ahead: a match of at most
// kLookAheadLimit bytes at p is dropped for a literal when p + 1 starts a
// strictly longer match. All positions covered by a match are entered in the
// tables, so later matches can refer into it.
//
// Each piece is parsed on its own: the tables start empty for every piece, no
// reference reaches outside it, and each text record decodes by itself.
//
// REFERENCES: RFC 1951 (DEFLATE), section 4 (string matching).
#pragma once

#include <cstdint>

namespace norvo {

constexpr uint32_t kPieceCapacity = 4096;  // largest piece, and largest distance + 1
constexpr uint32_t kHashSize = 8192;       // 13-bit hash
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 258;
constexpr uint32_t kMaxChain = 384;        // candidates examined per search
constexpr uint32_t kLookAheadLimit = 128;  // longest match that is checked against p + 1

// The hash tables: entries are position + 1, 0 meaning none. About 24 KB, so
// they live in the caller's state block, not on the stack.
struct MatchTables {
    uint16_t head[kHashSize];
    uint16_t chain[kPieceCapacity];
};

// Tokenizes the piece b[0 .. n-1] into the parallel arrays tokenBytes and
// tokenDistances and returns the number of tokens (at most n). A token with
// distance 0 is the literal byte; with distance d >= 1 it is a match of
// length byte + 3 starting d bytes back (it may overlap the bytes it makes).
// IN assertion: 1 <= n <= kPieceCapacity; both arrays have room for n tokens.
uint32_t tokenizePiece(const uint8_t* b, uint32_t n, MatchTables* tables, uint8_t* tokenBytes,
                       uint16_t* tokenDistances);

}  // namespace norvo
