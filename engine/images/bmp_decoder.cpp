#include "engine/images/image_decoders.h"

namespace norvo {

bool decodeBmp(ImageWorkspace*, FileHandle, Raster*) { return false; }

}  // namespace norvo
