// Recognition of image sources. The image decoders are not built yet: until
// they are, no file is an image, so image files are judged like any other
// source.
#pragma once

#include "engine/core/host.h"

namespace norvo {

enum ImageFormat : int { NoImage = 0, BitmapImage = 1, GifImage = 2, JpegImage = 3 };

// The format of the open file, from its first 16 bytes; NoImage when it is
// none this program reads.
ImageFormat detectImageFormat(const HostCallbacks* host, FileHandle handle);

}  // namespace norvo
