#include "engine/images/image_decoders.h"

namespace norvo {

bool decodeGif(ImageWorkspace*, FileHandle, Raster*) { return false; }

}  // namespace norvo
