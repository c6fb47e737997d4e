// Recognition of the image files this program reads, from their first 16
// bytes.
#pragma once

#include "engine/core/host.h"

namespace norvo {

enum ImageFormat : int { NoImage = 0, BitmapImage = 1, GifImage = 2, JpegImage = 3 };

// Seeks the file to 0 and reads 16 bytes. A Windows bitmap starts "BM"; a
// GIF "GIF" (whatever the version); a JPEG FF D8 FF E0 with "JFIF" and a 0
// byte at offsets 6-10 (a JFIF APP0 segment right after the start of image).
// NoImage for anything else, a file shorter than 16 bytes or a failed seek.
// When hostError is given, it is set to 1 if the seek or the read answered
// -1: NoImage then means "could not tell".
ImageFormat detectImageFormat(const HostCallbacks* host, FileHandle handle, int* hostError = nullptr);

}  // namespace norvo
