// The four steps that turn a decoded grey raster into black and white, each
// working in place through the raster accessors (no second image buffer), so
// they run the same on a raster in memory or in the spill file.
//
// ALGORITHM
// Scaling is an exact box filter. Output pixel (j, i) of a W x H image
// reduced to W' x H' covers the source area [jW/W', (j+1)W/W') by
// [iH/H', (i+1)H/H'). Measured in units of 1/W' of a column and 1/H' of a
// row, every source sample it touches gets an integer weight (a partial
// first or last column or row its covered part, whole ones W' or H'), the
// weights of one output add up to W x H, and the output is the weighted sum
// divided by W x H, rounded to nearest with halves up. Outputs are written
// row by row at stride W' into the space being read: since the image shrinks
// in both directions, no write reaches a sample a later output still reads.
//
// Contrast is a fixed 256-entry table that keeps 0 and 255 and stretches the
// middle grey values.
//
// Dithering is Stucki error diffusion (weights 8 4 / 2 4 8 4 2 / 1 2 4 2 1,
// divisor 42) in serpentine order: rows 0, 2, 4 ... right to left, rows 1,
// 3, 5 ... left to right. The error of the coming two-level decision is
// spread over the neighbours still to be scanned, each share truncated
// toward zero and each neighbour clamped to 0..255 as it is stored; the
// sample itself is decided only by the final quantisation, which uses the
// same decision (below 128 black, else white), so the diffused error is
// exactly the error made.
//
// REFERENCES: P. Stucki, "MECCA - a multiple-error correcting computation
// algorithm for bilevel image hardcopy reproduction", IBM Research RZ1060
// (1981); R. Ulichney, "Digital Halftoning" (1987), on serpentine scanning.
#pragma once

#include <cstdint>

#include "engine/images/raster.h"

namespace norvo {

// Reduces an 8-bit raster to newWidth columns, the height following the
// aspect ratio rounded up; returns the new height. Does nothing (and returns
// the current height) when newWidth >= width. IN assertion: newWidth >= 1.
uint32_t scaleToWidth(Raster* raster, uint32_t newWidth);

// Maps every sample through the contrast table.
void applyContrast(Raster* raster);

// Stucki error diffusion toward the levels 0 and 255.
void diffuseError(Raster* raster);

// Every sample below 128 becomes 0, every other 255.
void quantizeTwoLevels(Raster* raster);

}  // namespace norvo
