/*
 * Matches a file's opening bytes against four fixed signatures: detectImageFormat does the host
 * calls and sorts out failures, and formatOf only compares bytes.
 */
#include "engine/images/image_format.h"

#include <cstring>

namespace norvo {

// The format the first 16 bytes show, or false.
static bool formatOf(const uint8_t head[16], ImageFormat* format) {
    if (head[0] == 'B' && head[1] == 'M') {
        *format = BitmapImage;
    } else if (std::memcmp(head, "GIF", 3) == 0) {
        *format = GifImage;
    } else if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] >= 0xC0 && head[3] != 0xFF) {
        *format = JpegImage;
    } else if (std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) == 0) {
        *format = PngImage;
    } else {
        return false;
    }
    return true;
}

Probe detectImageFormat(const HostCallbacks* host, FileHandle handle, ImageFormat* format) {
    uint8_t head[16];
    // A failed seek skips the read and becomes -1, so one test below covers both failures.
    const int32_t n = seekTo(host, handle, 0) ? host->read(host->userData, handle, sizeof head, head) : -1;
    if (n < 0) return Probe::HostError;
    ImageFormat found;
    // The length is tested first, so formatOf never sees unfilled bytes of head: a 10-byte GIF
    // gives No.
    if (n != static_cast<int32_t>(sizeof head) || !formatOf(head, &found)) return Probe::No;
    if (format != nullptr) *format = found;
    return Probe::Yes;
}

}  // namespace norvo
