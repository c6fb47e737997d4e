// The image decoders. Each reads the open file from its start and, on
// success, leaves the raster created (8-bit grey, 0 black .. 255 white) and
// filled, with its bilevel flag set; the caller releases it with
// releaseRaster. On failure no raster is left and nothing stays allocated.
#pragma once

#include "engine/core/host.h"
#include "engine/images/raster.h"

namespace norvo {

// Windows bitmaps: 1, 4, 8 and 24 bits per pixel, RLE8 and RLE4.
bool decodeBmp(ImageWorkspace* workspace, FileHandle handle, Raster* raster);

// GIF 87a and 89a: the first image of the file.
bool decodeGif(ImageWorkspace* workspace, FileHandle handle, Raster* raster);

// JPEG, sequential and progressive: the luminance.
bool decodeJpeg(ImageWorkspace* workspace, FileHandle handle, Raster* raster);

// PNG, every colour type and depth, interlaced or not: alpha composited
// onto white.
bool decodePng(ImageWorkspace* workspace, FileHandle handle, Raster* raster);

}  // namespace norvo
