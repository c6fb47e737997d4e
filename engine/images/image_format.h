// Recognition of the image files this program reads, from their first 16
// bytes.
#pragma once

#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

enum ImageFormat : int { BitmapImage = 1, GifImage = 2, JpegImage = 3 };

// Seeks the file to 0 and reads 16 bytes. A Windows bitmap starts "BM"; a
// GIF "GIF" (whatever the version); a JPEG FF D8 FF E0 with "JFIF" and a 0
// byte at offsets 6-10 (a JFIF APP0 segment right after the start of image).
// Yes for one of these, with *format set when format is given; No for
// anything else and for a file shorter than 16 bytes; HostError when the
// seek or the read failed.
Probe detectImageFormat(const HostCallbacks* host, FileHandle handle, ImageFormat* format = nullptr);

}  // namespace norvo
