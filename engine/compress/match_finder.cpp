// The match finder; see match_finder.h for the algorithm.

#include "engine/compress/match_finder.h"

#include <bit>
#include <cstring>

namespace norvo {

namespace {

// The 13-bit hash of b[p], b[p+1], b[p+2], without a multiplication.
// IN assertion: p + 3 <= n.
inline uint32_t hashAt(const uint8_t* b, uint32_t p) {
    return ((((b[p] & 0x7Fu) << 3) ^ b[p + 1]) << 3) ^ b[p + 2];
}

inline void insertPosition(MatchTables* t, const uint8_t* b, uint32_t p) {
    uint32_t h = hashAt(b, p);
    if (t->head[h] != 0) t->chain[p] = t->head[h];
    t->head[h] = static_cast<uint16_t>(p + 1);
}

// Index of the first differing byte of two 8-byte loads that differ.
inline uint32_t firstDifference(uint64_t x, uint64_t y) {
    uint64_t d = x ^ y;
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<uint32_t>(std::countr_zero(d)) / 8;
    else
        return static_cast<uint32_t>(std::countl_zero(d)) / 8;
}

inline uint64_t load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Number of equal bytes of s and m, from len up to limit.
inline uint32_t extendMatch(const uint8_t* s, const uint8_t* m, uint32_t len, uint32_t limit) {
    while (len + 8 <= limit) {
        uint64_t x = load8(s + len), y = load8(m + len);
        if (x != y) return len + firstDifference(x, y);
        len += 8;
    }
    while (len < limit && s[len] == m[len]) len += 1;
    return len;
}

// The longest match for position p among the positions already entered:
// returns its length and sets *found to where it starts, or returns 2 (no
// match) and leaves *found alone.
//
// The shortcuts leave the answer unchanged. A candidate only counts when it
// is longer than best (at least 2), so its first three bytes agree without a
// test of their own, and when it reaches best it must agree at offset best.
// Once a match reaches the limit no later candidate can be strictly longer.
// IN assertion: p + 3 <= n.
inline uint32_t longestMatch(const MatchTables* t, const uint8_t* b, uint32_t n, uint32_t p,
                             uint32_t* found) {
    const uint32_t limit = n - p < kMaxMatch ? n - p : kMaxMatch;
    const uint8_t* s = b + p;
    uint32_t best = kMinMatch - 1;
    uint32_t c = t->head[hashAt(b, p)];
    if (limit < 8) {  // the last bytes of the piece: no 8-byte loads
        for (uint32_t examined = 0; c != 0 && examined < kMaxChain; ++examined) {
            uint32_t q = c - 1;
            uint32_t len = extendMatch(s, b + q, 0, limit);
            if (len > best) {
                best = len;
                *found = q;
                if (best == limit) break;
            }
            c = t->chain[q];
        }
        return best;
    }
    const uint64_t head8 = load8(s);
    for (uint32_t examined = 0; c != 0 && examined < kMaxChain; ++examined) {
        uint32_t q = c - 1;
        const uint8_t* m = b + q;
        const uint64_t x = load8(m);
        uint32_t len;
        if (x != head8)
            len = firstDifference(x, head8);
        else if (best < 8 || m[best] == s[best])
            len = extendMatch(s, m, 8, limit);
        else
            len = 0;  // agrees on 8 bytes but not at best: not longer
        if (len > best) {
            best = len;
            *found = q;
            if (best == limit) break;
        }
        c = t->chain[q];
    }
    return best;
}

}  // namespace

uint32_t tokenizePiece(const uint8_t* b, uint32_t n, MatchTables* t, uint8_t* tokenBytes,
                       uint16_t* tokenDistances) {
    std::memset(t->head, 0, sizeof t->head);
    std::memset(t->chain, 0, n * sizeof t->chain[0]);

    uint32_t count = 0;
    uint32_t p = 0;
    // The look-ahead's search at p + 1 is kept for the next step when it wins:
    // the tables are the same then, so searching again would find the same.
    bool haveNext = false;
    uint32_t nextPos = 0, nextLen = 0;
    while (p + 2 < n) {
        uint32_t q1 = 0, len1;
        if (haveNext) {
            q1 = nextPos;
            len1 = nextLen;
            haveNext = false;
        } else {
            len1 = longestMatch(t, b, n, p, &q1);
        }
        insertPosition(t, b, p);

        if (len1 < kMinMatch) {
            tokenBytes[count] = b[p];
            tokenDistances[count++] = 0;
            p += 1;
            continue;
        }
        if (len1 <= kLookAheadLimit && p + 1 + kMinMatch <= n) {
            uint32_t q2 = 0;
            uint32_t len2 = longestMatch(t, b, n, p + 1, &q2);
            if (len2 > len1) {
                tokenBytes[count] = b[p];
                tokenDistances[count++] = 0;
                p += 1;
                haveNext = true;
                nextPos = q2;
                nextLen = len2;
                continue;
            }
        }
        tokenBytes[count] = static_cast<uint8_t>(len1 - kMinMatch);
        tokenDistances[count++] = static_cast<uint16_t>(p - q1);
        uint32_t m = len1 < n - 2 - p ? len1 : n - 2 - p;
        for (uint32_t i = 1; i < m; ++i) insertPosition(t, b, p + i);
        p += len1;
    }
    while (p < n) {
        tokenBytes[count] = b[p++];
        tokenDistances[count++] = 0;
    }
    return count;
}

}  // namespace norvo
