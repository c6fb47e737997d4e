// Length-limited Huffman codes with canonical code values.
//
// ALGORITHM
// The symbols with a nonzero frequency are put into a binary min-heap keyed
// on (frequency, depth), where depth is the height of a node's subtree. The
// two smallest nodes are taken out repeatedly and joined under a fresh parent
// until one is left: the root. Every removed node is kept in a list, so that
// walking the list from the root outwards meets every parent before its
// children and gives each node its parent's length + 1.
//
// Lengths above maxBits are cut to maxBits and then the counts of codes per
// length are repaired until they again describe a complete prefix code: a code
// is moved from the deepest length below maxBits with codes to one level
// deeper, making room for two codes there, while one code leaves maxBits. The
// repaired lengths go to the symbols in the order they left the heap, so the
// least frequent symbols keep the longest codes.
//
// The code values are canonical: codes of one length are consecutive in
// symbol order, and shorter codes precede longer ones numerically. They are
// stored bit-reversed, ready for putBits.
//
// The order of the heap is fixed to the last detail (insertion by sifting up;
// ties broken as described at each comparison) because it decides which of
// several equally good trees is built, and with it the bytes of the output.
//
// REFERENCES: RFC 1951 (DEFLATE), section 3.2.2 (canonical codes).
#pragma once

#include <cstdint>

namespace norvo {

constexpr int kMaxSymbols = 286;  // the largest alphabet (literal/length)
constexpr int kMaxBitsLimit = 15;

// The builder's scratch memory. Nodes are numbered with the symbols first
// (0 .. n-1) and the joined nodes from n + 1 on; number n is not used.
struct HuffmanWork {
    uint16_t freq[2 * kMaxSymbols];
    uint16_t depth[2 * kMaxSymbols];
    uint32_t word[2 * kMaxSymbols];      // a node's parent, later its code length
    uint16_t heap[2 * kMaxSymbols + 1];  // heap from slot 1 up, removed nodes from slot 2n - 1 down
    uint16_t count[kMaxBitsLimit + 1];   // codes per length
};

// Builds a code for the n symbols with the given frequencies: lengths[s] (0
// for an unused symbol, else 1 .. maxBits) and codes[s] (the code value,
// bit-reversed in its low lengths[s] bits). Returns maxCode, the largest
// symbol that takes part. When fewer than two symbols occur, a second one
// (symbol 0 or 1) is added so that every code has two codes of length 1.
// IN assertion: 2 <= n <= kMaxSymbols; 1 <= maxBits <= 15; 2^maxBits >= n;
// the frequencies sum to at most 65535.
int buildCode(const uint16_t* frequencies, int n, int maxBits, HuffmanWork* work, uint8_t* lengths,
              uint16_t* codes);

}  // namespace norvo
