/*
 * Turns 64 quantised coefficients into 64 samples of 0..255. inverseDct offers each block to an
 * AVX2 routine that handles eight lines at once; if that declines, it has written nothing, and the
 * scalar routine does the whole block from the same inputs. Both apply one line transform to the
 * columns and then to the rows, with equal rounding, so the choice does not alter the samples. A
 * change to the arithmetic of one therefore has to be made in the other.
 */
#include "engine/images/jpeg_idct.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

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
    // Sharing z1 saves a multiplication: t2 is d2 * c2 + d6 * (c2 - c7) and t3 is d2 * (c2 + c3) +
    // d6 * c2.
    int64_t z1 = (d2 + d6) * c2;
    const int64_t t2 = z1 - d6 * c7;
    const int64_t t3 = z1 + d2 * c3;
    // d0 and d4 have no constant of their own, so 8192 brings them to the 13-bit scale of the
    // products they are added to.
    const int64_t t0 = (d0 + d4) * 8192;
    const int64_t t1 = (d0 - d4) * 8192;
    const int64_t e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

    // The sums z1..z4 need the plain inputs, so they are taken before a0..a3 are scaled in place.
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

    // Outputs k and 7 - k share the even term and differ in the sign of the odd one. With d0 alone
    // nonzero all eight are d0 * 8192.
    o[0] = e10 + a3;
    o[7] = e10 - a3;
    o[1] = e11 + a2;
    o[6] = e11 - a2;
    o[2] = e12 + a1;
    o[5] = e12 - a1;
    o[3] = e13 + a0;
    o[4] = e13 - a0;
}

static void inverseDctScalar(const int32_t* in, const uint16_t* q, uint8_t* out) {
    int32_t work[64];
    int64_t o[8];
    for (int col = 0; col < 8; ++col) {
        const int32_t* c = in + col;
        const uint16_t* qc = q + col;
        // The shortcut is exact: coefficient 10 with quantiser 16 gives 640 here, and the full
        // path gives (160 * 8192 + 1024) >> 11 = 640 too.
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
            // The shift by 18 removes 13 bits of constant scale, the 2 extra bits of pass 1 and 3
            // bits for the transform's division by 8. For w[0] = 640 it leaves 20, so the sample
            // is 148.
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

#if defined(__GNUC__) && defined(__x86_64__)
#define NORVO_IDCT_AVX2 1

// The same transform on eight lines at once in 32-bit lanes, for blocks
// whose values keep every intermediate within 32 bits, where 32-bit and
// 64-bit arithmetic agree exactly. For inputs of magnitude at most M every
// intermediate and output of a line stays below 178219 M (the sum of the
// largest paths through the butterflies), so M <= kLaneInputLimit keeps
// them, rounding included, below 2^31.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// Operators on this vector type work lane by lane, and a comparison gives -1 or 0 in each lane,
// which is why masks can be joined with |.
typedef int32_t Lanes __attribute__((vector_size(32)));

// 178219 * 12000 = 2138628000 leaves 8855648 below 2^31, enough for the 131072 added in rounding.
// A limit of 12050 would already pass 2^31.
constexpr int32_t kLaneInputLimit = 12000;

inline bool anyLane(Lanes m) { return !_mm256_testz_si256(__m256i(m), __m256i(m)); }

// Lanes outside -limit .. limit.
inline Lanes outside(Lanes v, int32_t limit) { return v > limit || v < -limit; }

// The steps of idctLine with its constants written out. Inputs have to lie within kLaneInputLimit,
// which the caller checks before each pass.
inline void idctLanes(const Lanes* d, Lanes* o) {
    Lanes z1 = (d[2] + d[6]) * 4433;
    const Lanes t2 = z1 - d[6] * 15137;
    const Lanes t3 = z1 + d[2] * 6270;
    const Lanes t0 = (d[0] + d[4]) * 8192;
    const Lanes t1 = (d[0] - d[4]) * 8192;
    const Lanes e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;

    Lanes a0 = d[7], a1 = d[5], a2 = d[3], a3 = d[1];
    z1 = a0 + a3;
    Lanes z2 = a1 + a2;
    Lanes z3 = a0 + a2;
    Lanes z4 = a1 + a3;
    const Lanes z5 = (z3 + z4) * 9633;
    a0 *= 2446;
    a1 *= 16819;
    a2 *= 25172;
    a3 *= 12299;
    z1 = -z1 * 7373;
    z2 = -z2 * 20995;
    z3 = -z3 * 16069 + z5;
    z4 = -z4 * 3196 + z5;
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

// Lane r of t[k] = lane k of v[r].
inline void transpose(const Lanes* v, Lanes* t) {
    // The unpack instructions stay within 128-bit halves. After two rounds y[i] holds column i of
    // four rows in its low half and column i + 4 in its high half; the last round joins the halves
    // of rows 0..3 and 4..7.
    __m256i x[8], y[8];
    for (int i = 0; i < 8; i += 2) {
        x[i] = _mm256_unpacklo_epi32(__m256i(v[i]), __m256i(v[i + 1]));
        x[i + 1] = _mm256_unpackhi_epi32(__m256i(v[i]), __m256i(v[i + 1]));
    }
    for (int i = 0; i < 8; i += 4) {
        y[i] = _mm256_unpacklo_epi64(x[i], x[i + 2]);
        y[i + 1] = _mm256_unpackhi_epi64(x[i], x[i + 2]);
        y[i + 2] = _mm256_unpacklo_epi64(x[i + 1], x[i + 3]);
        y[i + 3] = _mm256_unpackhi_epi64(x[i + 1], x[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        t[i] = Lanes(_mm256_permute2x128_si256(y[i], y[i + 4], 0x20));
        t[i + 4] = Lanes(_mm256_permute2x128_si256(y[i], y[i + 4], 0x31));
    }
}

// False, with nothing written, when the block's values are too large for
// the 32-bit lanes.
bool inverseDctLanes(const int32_t* in, const uint16_t* q, uint8_t* out) {
    Lanes d[8], o[8], t[8];
    Lanes bad = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int r = 0; r < 8; ++r) {
        const Lanes c = Lanes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 8 * r)));
        const Lanes m =
            Lanes(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 8 * r))));
        // The coefficient is tested as well as the product, because a huge coefficient could wrap
        // to a product that looks small.
        bad |= outside(c, kLaneInputLimit);
        d[r] = c * m;  // no overflow once c is in range: q < 2^16
        bad |= outside(d[r], kLaneInputLimit);
    }
    if (anyLane(bad)) return false;
    // Columns: lane k is column k.
    idctLanes(d, o);
    for (int r = 0; r < 8; ++r) {
        // These are the inputs of pass 2, so the limit applies again: a lone dequantised DC of
        // 3001 passes the first test but becomes 12004 here, and the block goes to the scalar
        // routine.
        o[r] = (o[r] + 1024) >> 11;
        bad |= outside(o[r], kLaneInputLimit);
    }
    if (anyLane(bad)) return false;
    // Rows: lane r is row r.
    transpose(o, t);
    idctLanes(t, o);
    for (int k = 0; k < 8; ++k) {
        Lanes v = ((o[k] + 131072) >> 18) + 128;
        v = v < 0 ? 0 : v;
        o[k] = v > 255 ? 255 : v;
    }
    transpose(o, t);  // back to lane k = column k of row t[r]
    // Packing also works per 128-bit half, leaving the left halves of four rows before their right
    // halves. This order puts each row's two 4-byte groups side by side. The values are already
    // 0..255, so the packing saturates nothing.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (int r = 0; r < 8; r += 4) {
        const __m256i a = _mm256_packs_epi32(__m256i(t[r]), __m256i(t[r + 1]));
        const __m256i b = _mm256_packs_epi32(__m256i(t[r + 2]), __m256i(t[r + 3]));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * r), bytes);
    }
    return true;
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

void inverseDct(const int32_t* in, const uint16_t* q, uint8_t* out) {
#ifdef NORVO_IDCT_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && inverseDctLanes(in, q, out)) return;
#endif
    inverseDctScalar(in, q, out);
}

}  // namespace norvo
