#include "engine/images/jpeg_idct.h"

namespace norvo {

// The constants, value x 8192 rounded.
static const int64_t c0 = 2446;    // 0.298631336
static const int64_t c1 = 3196;    // 0.390180644
static const int64_t c2 = 4433;    // 0.541196100
static const int64_t c3 = 6270;    // 0.765366865
static const int64_t c4 = 7373;    // 0.899976223
static const int64_t c5 = 9633;    // 1.175875602
static const int64_t c6 = 12299;   // 1.501321110
static const int64_t c7 = 15137;   // 1.847759065
static const int64_t c8 = 16069;   // 1.961570560
static const int64_t c9 = 16819;   // 2.053119869
static const int64_t c10 = 20995;  // 2.562915447
static const int64_t c11 = 25172;  // 3.072711026

// One line of eight inputs to eight outputs before scaling.
static inline void idctLine(int64_t d0, int64_t d1, int64_t d2, int64_t d3, int64_t d4, int64_t d5,
                            int64_t d6, int64_t d7, int64_t* o) {
    int64_t z1 = (d2 + d6) * c2;
    const int64_t t2 = z1 - d6 * c7;
    const int64_t t3 = z1 + d2 * c3;
    const int64_t t0 = (d0 + d4) * 8192;
    const int64_t t1 = (d0 - d4) * 8192;
    const int64_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

    int64_t a0 = d7, a1 = d5, a2 = d3, a3 = d1;
    z1 = a0 + a3;
    int64_t z2 = a1 + a2;
    int64_t z3 = a0 + a2;
    int64_t z4 = a1 + a3;
    const int64_t z5 = (z3 + z4) * c5;
    a0 *= c0;
    a1 *= c9;
    a2 *= c11;
    a3 *= c6;
    z1 = -z1 * c4;
    z2 = -z2 * c10;
    z3 = -z3 * c8 + z5;
    z4 = -z4 * c1 + z5;
    a0 += z1 + z3;
    a1 += z2 + z4;
    a2 += z2 + z3;
    a3 += z1 + z4;

    o[0] = e10 + a3;
    o[7] = e10 - a3;
    o[1] = e11 + a2;
    o[6] = e11 - a2;
    o[2] = e12 + a1;
    o[5] = e12 - a1;
    o[3] = e13 + a0;
    o[4] = e13 - a0;
}

void inverseDct(const int32_t* in, const uint16_t* q, uint8_t* out) {
    int32_t work[64];
    int64_t o[8];
    for (int col = 0; col < 8; ++col) {
        const int32_t* c = in + col;
        const uint16_t* qc = q + col;
        if (c[8] == 0 && c[16] == 0 && c[24] == 0 && c[32] == 0 && c[40] == 0 && c[48] == 0 && c[56] == 0) {
            const int32_t dc = static_cast<int32_t>(static_cast<int64_t>(c[0]) * qc[0] * 4);
            for (int row = 0; row < 8; ++row) work[row * 8 + col] = dc;
            continue;
        }
        idctLine(static_cast<int64_t>(c[0]) * qc[0], static_cast<int64_t>(c[8]) * qc[8],
                 static_cast<int64_t>(c[16]) * qc[16], static_cast<int64_t>(c[24]) * qc[24],
                 static_cast<int64_t>(c[32]) * qc[32], static_cast<int64_t>(c[40]) * qc[40],
                 static_cast<int64_t>(c[48]) * qc[48], static_cast<int64_t>(c[56]) * qc[56], o);
        for (int row = 0; row < 8; ++row) work[row * 8 + col] = static_cast<int32_t>((o[row] + 1024) >> 11);
    }
    for (int row = 0; row < 8; ++row) {
        const int32_t* w = work + row * 8;
        if (w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0 && w[6] == 0 && w[7] == 0) {
            const int64_t s = ((static_cast<int64_t>(w[0]) * 8192 + 131072) >> 18) + 128;
            const uint8_t v = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
            for (int col = 0; col < 8; ++col) out[row * 8 + col] = v;
            continue;
        }
        idctLine(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
        for (int col = 0; col < 8; ++col) {
            const int64_t s = ((o[col] + 131072) >> 18) + 128;
            out[row * 8 + col] = static_cast<uint8_t>(s < 0 ? 0 : s > 255 ? 255 : s);
        }
    }
}

}  // namespace norvo
