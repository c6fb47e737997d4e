// From a decoded image to the one-bit ImageBitmap a reader shows: decoding
// by format, fitting (size limits, width reduction, contrast, dithering,
// two levels) and packing.
//
// The ImageBitmap, all fields big-endian: width (2), height (2), rowBytes
// (2: ceil(width / 8), plus 1 if odd), flags (2: 0), four reserved 16-bit
// words (0), then rowBytes x height bytes of rows, top row first. Pixel x of
// a row is bit 7 - (x mod 8) of byte x / 8; 1 is black. Bits past the width
// are 1. The whole bitmap is at most 65000 bytes.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/core/request.h"
#include "engine/images/raster.h"

namespace norvo {

constexpr uint32_t kImageBitmapHeaderSize = 16;
constexpr uint32_t kMaxImageBitmapSize = 65000;

// Bytes of one bitmap row of the given width: ceil(width / 8), made even.
inline uint32_t imageRowBytes(uint32_t width) {
    const uint32_t rb = (width + 7) / 8;
    return rb + (rb & 1);
}

// 16 + rowBytes x height, in 64 bits so that no size wraps.
inline uint64_t imageBitmapSize(uint32_t width, uint32_t height) {
    return kImageBitmapHeaderSize + static_cast<uint64_t>(imageRowBytes(width)) * height;
}

// Decodes the open file by the format detectImageFormat finds in it. On
// success the raster is created and filled (release it with releaseRaster);
// on failure, including an unrecognised file and a host call that failed
// while the file or a spilled raster was read, no raster is left.
bool decodeImage(ImageWorkspace* workspace, FileHandle handle, Raster* raster);

// Why decodeImage failed, in words for a notice: the decoder's refusal, "not
// a supported image" for a file of no format read here, or "damaged image"
// for one that could not be decoded; null when a host call failed or the
// host canceled (the host knows why).
const char* decodeFailure(const ImageWorkspace& workspace);

// The width a width x height image is reduced to: the width option when
// scaling is asked for, then, when the rows would still take more than
// 64000 bytes, 16 x isqrt(width x 2000 / height) (or the option, if
// smaller). Never more than width. IN assertion: 1 <= width, height <= 32000.
uint32_t fittedWidth(const ConversionOptions& options, uint32_t width, uint32_t height);

// Prepares a decoded 8-bit raster for packing: false (nothing done) for a
// width or height of 0 or above 32000; otherwise scales it to fittedWidth
// (unless the decoder delivered it reduced, with the same options, already),
// applies contrast and dithering when asked for and the raster is not
// bilevel, and leaves every sample 0 or 255.
bool fitImage(const ConversionOptions& options, Raster* raster);

// Packs the ImageBitmap of a fitted raster into out, which holds
// imageBitmapSize bytes. IN assertion: that size is at most 65000.
void packImageBitmap(Raster* raster, uint8_t* out);

// Writes the ImageBitmap of a fitted raster at a file position. False,
// without writing, when it would exceed 65000 bytes; false on any failed
// seek or short write.
bool writeImageBitmap(const HostCallbacks* host, Raster* raster, FileHandle handle, uint32_t position);

}  // namespace norvo
