#include "engine/images/image_format.h"

namespace norvo {

ImageFormat detectImageFormat(const HostCallbacks*, FileHandle) { return NoImage; }

}  // namespace norvo
