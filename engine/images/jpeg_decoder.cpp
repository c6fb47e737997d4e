#include "engine/images/image_decoders.h"

namespace norvo {

bool decodeJpeg(ImageWorkspace*, FileHandle, Raster*) { return false; }

}  // namespace norvo
