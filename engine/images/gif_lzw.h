// The pixel data of a GIF image: the variable-length-code LZW stream and the
// placement of its pixels in the raster, row by row or in the four passes of
// an interlaced image.
//
// ALGORITHM
// The data begin with the minimum code size m (2 to 8) and continue as
// sub-blocks, each a size byte followed by that many bytes; a size of 0 ends
// them. Codes are taken from the bytes least significant bit first, k bits
// at a time, k starting at m + 1. Code 2^m (clear) empties the table and
// resets k, code 2^m + 1 ends the data, codes below 2^m are single pixels,
// and codes from 2^m + 2 on are table entries: a prefix code and a last
// pixel. Each code after the first adds the entry (previous code, first pixel
// of the current string) while the table has fewer than 4096 entries; when
// the next free entry reaches 2^k and k is below 12, k grows by one. A code
// equal to the next free entry is the string of the previous code followed by
// its own first pixel; any larger code is corrupt and ends the data, as do
// the end of the file and a failed read. Pixels that never arrive stay black.
//
// An interlaced image sends its rows in four passes: every 8th row from row
// 0, every 8th from row 4, every 4th from row 2, every 2nd from row 1. Passes
// with no rows in a short image are skipped. Pixels that continue after the
// last row of the fourth pass fail the image; a plain image ignores whatever
// follows its last row.
//
// REFERENCES: "Graphics Interchange Format, Version 89a" (CompuServe, 1990), section 22 and
// appendices E and F.
#pragma once

#include <cstdint>

#include "engine/images/raster.h"
#include "engine/images/sample_sink.h"
#include "engine/images/source_reader.h"

namespace norvo {

// Where the pixels of one GIF image go. The caller fills the first five
// fields; the position starts at column 0, row 0, pass 0.
struct GifPixelTarget {
    SampleSink* sink;      // its raster keeps the bilevel flag
    const uint8_t* grey;   // the grey of each index below colourCount
    uint32_t colourCount;  // indexes from here on change nothing
    uint32_t width, height;
    bool interlaced;
    uint32_t x = 0, y = 0, pass = 0;
};

// Decodes the LZW data that start at the reader's position into the target.
// False for a minimum code size outside 2..8 and for pixels past the fourth
// pass of an interlaced image; damaged or missing data otherwise just end
// the image (true).
bool decodeGifPixels(SourceReader* in, GifPixelTarget* target);

}  // namespace norvo
