// The 8 x 8 inverse DCT and dequantisation.
//
// ALGORITHM
// The separable integer inverse DCT of Loeffler, Ligtenberg and Moschytz:
// an even part (a rotation by c2/c3 and the butterflies of d0 +- d4) and an
// odd part (four rotations sharing one multiplication by c5), with 13-bit
// fixed-point constants. Pass 1 runs down the columns and keeps 2 extra bits
// of precision ((o + 2^10) >> 11); a column whose rows 1..7 are 0 gives eight
// copies of 4 x its dequantised DC value. Pass 2 runs along the rows and
// scales down by 2^18 with rounding, adds 128 and clamps to 0..255; a row
// whose entries 1..7 are 0 is taken as the eight equal values the line
// gives for it, without the arithmetic.
// Every product is formed in 64 bits and the pass-1 results are kept in 32,
// so hostile coefficients wrap instead of overflowing; ordinary data never
// come near either limit.
//
// The arithmetic is fixed to the last detail because it decides the samples:
// they equal those of the common 13-bit integer ("slow") method.
//
// REFERENCES: C. Loeffler, A. Ligtenberg, G. Moschytz, "Practical fast 1-D
// DCT algorithms with 11 multiplications", Proc. ICASSP 1989; ITU-T T.81
// A.3.3 (the IDCT it approximates).
#pragma once

#include <cstdint>

namespace norvo {

// Dequantises coefficients (natural order) with quant (natural order) and
// writes 64 samples (row-major) to out.
void inverseDct(const int32_t* coefficients, const uint16_t* quant, uint8_t* out);

}  // namespace norvo
