// The Huffman code builder; see huffman.h for the algorithm.

#include "engine/compress/huffman.h"

namespace norvo {

namespace {

// Restores the heap after slot 1 received a node that may be too large. The
// smaller child is chosen on frequency, then on a strictly smaller depth; the
// node stops above a child it does not exceed in frequency, nor in depth at
// equal frequency.
void siftDown(HuffmanWork* w, int heapLength) {
    uint16_t* heap = w->heap;
    const int v = heap[1];
    int k = 1;
    int j = 2;
    while (j <= heapLength) {
        int c = heap[j];
        if (j < heapLength) {
            int r = heap[j + 1];
            if (w->freq[r] < w->freq[c] || (w->freq[r] == w->freq[c] && w->depth[r] < w->depth[c])) {
                j += 1;
                c = r;
            }
        }
        if (w->freq[v] < w->freq[c] || (w->freq[v] == w->freq[c] && w->depth[v] <= w->depth[c])) break;
        heap[k] = static_cast<uint16_t>(c);
        k = j;
        j *= 2;
    }
    heap[k] = static_cast<uint16_t>(v);
}

// The low len bits of code in reverse order.
uint16_t reverseBits(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return static_cast<uint16_t>(r);
}

}  // namespace

int buildCode(const uint16_t* frequencies, int n, int maxBits, HuffmanWork* w, uint8_t* lengths,
              uint16_t* codes) {
    uint16_t* heap = w->heap;
    uint16_t* freq = w->freq;
    uint16_t* depth = w->depth;
    uint32_t* word = w->word;
    uint16_t* count = w->count;

    // Heap construction: each used symbol sifts up past parents of strictly
    // greater frequency.
    int heapLength = 0;
    int maxCode = 0;
    for (int s = 0; s < n; ++s) {
        lengths[s] = 0;
        codes[s] = 0;
        if (frequencies[s] == 0) continue;
        freq[s] = frequencies[s];
        depth[s] = 0;
        int slot = ++heapLength;
        while (slot / 2 != 0 && freq[heap[slot / 2]] > freq[s]) {
            heap[slot] = heap[slot / 2];
            slot /= 2;
        }
        heap[slot] = static_cast<uint16_t>(s);
        maxCode = s;
    }

    // A code needs two codes: add symbol 0, or symbol 1 when 0 is the one.
    if (heapLength < 2) {
        if (heapLength == 0) {
            heap[1] = 0;
            freq[0] = 1;
            depth[0] = 0;
            heapLength = 1;
        }
        int added = heap[1] == 0 ? 1 : 0;
        if (added == 1) maxCode = 1;
        freq[added] = freq[heap[1]];
        depth[added] = 0;
        heap[2] = static_cast<uint16_t>(added);
        heapLength = 2;
    }

    // Combining: the removed nodes go to the list from slot 2n - 1 down.
    int node = n + 1;
    int top = 2 * n;
    while (heapLength >= 2) {
        int x = heap[1];
        heap[--top] = static_cast<uint16_t>(x);
        heap[1] = heap[heapLength--];
        siftDown(w, heapLength);
        int y = heap[1];
        heap[--top] = static_cast<uint16_t>(y);
        freq[node] = static_cast<uint16_t>(freq[x] + freq[y]);
        depth[node] = static_cast<uint16_t>((depth[x] > depth[y] ? depth[x] : depth[y]) + 1);
        heap[1] = static_cast<uint16_t>(node);
        siftDown(w, heapLength);
        word[x] = word[y] = static_cast<uint32_t>(node);
        node += 1;
    }
    heap[--top] = heap[1];

    // Code lengths, from the root outwards: a node's word turns from its
    // parent's number into its own length once the parent has its length.
    for (int b = 0; b <= kMaxBitsLimit; ++b) count[b] = 0;
    word[heap[top]] = 0;
    int overflow = 0;
    for (int h = top + 1; h < 2 * n; ++h) {
        int m = heap[h];
        uint32_t len = word[word[m]] + 1;
        if (len > static_cast<uint32_t>(maxBits)) {
            len = static_cast<uint32_t>(maxBits);
            overflow += 1;
        }
        word[m] = len;
        if (m < n) {
            count[len] += 1;
            lengths[m] = static_cast<uint8_t>(len);
        }
    }

    if (overflow > 0) {
        do {
            int b = maxBits - 1;
            while (count[b] == 0) b -= 1;
            count[b] -= 1;
            count[b + 1] += 2;
            count[maxBits] -= 1;
            overflow -= 2;
        } while (overflow > 0);
        // The first symbols to leave the heap (the least frequent) take the
        // longest lengths.
        int h = 2 * n;
        for (int len = maxBits; len != 0; --len) {
            int k = count[len];
            while (k != 0) {
                int m = heap[--h];
                if (m >= n) continue;
                lengths[m] = static_cast<uint8_t>(len);
                k -= 1;
            }
        }
    }

    // Canonical code values (count[0] is 0: only the root has length 0).
    uint32_t next[kMaxBitsLimit + 1];
    next[0] = 0;
    next[1] = 0;
    for (int len = 2; len <= kMaxBitsLimit; ++len) next[len] = (next[len - 1] + count[len - 1]) << 1;
    for (int s = 0; s < n; ++s) {
        int len = lengths[s];
        if (len != 0) codes[s] = reverseBits(next[len]++, len);
    }
    return maxCode;
}

}  // namespace norvo
