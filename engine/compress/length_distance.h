// Match lengths and distances as DEFLATE symbols.
//
// A match length 3..258 is sent as one of 29 length codes (literal/length
// symbols 257..285) followed by extra bits that select the length within the
// code's range; a distance 1..32768 is sent as one of 30 distance codes
// followed by its extra bits. A value is mapped to its code by bisection over
// the codes' ranges [base, next base - 1]; length 258 has a code of its own
// (285, no extra bits), so the range of code 284 ends at 257.
//
// REFERENCES: RFC 1951 (DEFLATE), section 3.2.5.
#pragma once

#include <cstdint>

namespace norvo {

constexpr int kLengthCodes = 29;    // length codes 0..28 = literal/length symbols 257..285
constexpr int kDistanceCodes = 30;  // distance codes 0..29

// length code -> smallest match length it stands for
inline constexpr uint16_t kLengthBase[kLengthCodes] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};

// length code -> number of extra bits after it
inline constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// distance code -> smallest distance it stands for
inline constexpr uint16_t kDistanceBase[kDistanceCodes] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// distance code -> number of extra bits after it
inline constexpr uint8_t kDistanceExtra[kDistanceCodes] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The code whose range holds value: the largest i with base[i] <= value.
// IN assertion: base[0] <= value.
constexpr int bisectCode(const uint16_t* base, int codes, uint32_t value) {
    int lo = 0, hi = codes - 1;
    while (lo < hi) {
        int mid = (lo + hi + 1) / 2;
        if (base[mid] <= value)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Length code (0..28) of a match length 3..258.
constexpr int lengthCode(uint32_t length) { return bisectCode(kLengthBase, kLengthCodes, length); }

// Distance code (0..29) of a distance 1..32768.
constexpr int distanceCode(uint32_t distance) { return bisectCode(kDistanceBase, kDistanceCodes, distance); }

// The same mappings tabulated at compile time for the per-token loops, for
// the values a piece can hold: lengths 3..258 and distances 1..4095.
struct LengthCodeTable {
    uint8_t code[256];  // match length - 3 -> length code
};
struct DistanceCodeTable {
    uint8_t code[4096];  // distance -> distance code (entry 0 unused)
};

constexpr LengthCodeTable makeLengthCodeTable() {
    LengthCodeTable t{};
    for (uint32_t i = 0; i < 256; ++i) t.code[i] = static_cast<uint8_t>(lengthCode(i + 3));
    return t;
}

constexpr DistanceCodeTable makeDistanceCodeTable() {
    DistanceCodeTable t{};
    for (uint32_t d = 1; d < 4096; ++d) t.code[d] = static_cast<uint8_t>(distanceCode(d));
    return t;
}

inline constexpr LengthCodeTable kLengthCodeOf = makeLengthCodeTable();
inline constexpr DistanceCodeTable kDistanceCodeOf = makeDistanceCodeTable();

}  // namespace norvo
