#include "engine/images/image_format.h"

#include <cstring>

#include "engine/core/host_io.h"

namespace norvo {

ImageFormat detectImageFormat(const HostCallbacks* host, FileHandle handle, int* hostError) {
    uint8_t head[16];
    const int32_t n = seekTo(host, handle, 0) ? host->read(host->userData, handle, sizeof head, head) : -1;
    if (n < 0 && hostError != nullptr) *hostError = 1;
    if (n != static_cast<int32_t>(sizeof head)) return NoImage;
    if (head[0] == 'B' && head[1] == 'M') return BitmapImage;
    if (std::memcmp(head, "GIF", 3) == 0) return GifImage;
    if (std::memcmp(head, "\xFF\xD8\xFF\xE0", 4) == 0 && std::memcmp(head + 6, "JFIF", 5) == 0)
        return JpegImage;
    return NoImage;
}

}  // namespace norvo
