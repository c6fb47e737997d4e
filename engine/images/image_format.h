// Recognition of the image files this program reads, from their first 16
// bytes.
#pragma once

#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

enum ImageFormat : int { BitmapImage = 1, GifImage = 2, JpegImage = 3, PngImage = 4 };

// Seeks the file to 0 and reads 16 bytes. A Windows bitmap starts "BM"; a
// GIF "GIF" (whatever the version); a JPEG FF D8 FF and a marker byte (C0 to
// FE): a JFIF or Exif application segment, or the tables of an encoder that
// writes neither, right after the start of image; a PNG its 8-byte
// signature 89 "PNG" 0D 0A 1A 0A.
// Yes for one of these, with *format set when format is given; No for
// anything else and for a file shorter than 16 bytes; HostError when the
// seek or the read failed.
Probe detectImageFormat(const HostCallbacks* host, FileHandle handle, ImageFormat* format = nullptr);

}  // namespace norvo
