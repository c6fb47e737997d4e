#include "engine/images/image_bitmap.h"

#include "engine/core/host_io.h"
#include "engine/images/image_decoders.h"
#include "engine/images/image_format.h"
#include "engine/images/image_processing.h"

namespace norvo {

// The rows of a fitted bitmap may take at most this many bytes before the
// width is reduced further.
static const uint64_t kRowBudget = 64000;

bool decodeImage(ImageWorkspace* workspace, FileHandle handle, Raster* raster) {
    switch (detectImageFormat(workspace->host, handle)) {
        case BitmapImage: return decodeBmp(workspace, handle, raster);
        case GifImage: return decodeGif(workspace, handle, raster);
        case JpegImage: return decodeJpeg(workspace, handle, raster);
        case NoImage: break;
    }
    return false;
}

// The largest k with k x k <= v.
static uint32_t integerSquareRoot(uint32_t v) {
    uint32_t k = 0;
    for (uint32_t bit = 1u << 15; bit != 0; bit >>= 1)
        if ((k + bit) * (k + bit) <= v) k += bit;
    return k;
}

// The width option, when it applies and is below w.
static uint32_t limitByOption(const ConversionOptions& options, uint32_t w) {
    if (options.scaleImages && options.maxImageWidth != 0 && options.maxImageWidth < w)
        return options.maxImageWidth;
    return w;
}

uint32_t fittedWidth(const ConversionOptions& options, uint32_t width, uint32_t height) {
    uint32_t w = limitByOption(options, width);
    if (static_cast<uint64_t>(imageRowBytes(w)) * height > kRowBudget) {
        // 16k is the width at which a one-bit image of this aspect ratio
        // fills about 64000 bytes.
        uint32_t k = integerSquareRoot(width * 2000 / height);
        if (k == 0) k = 1;
        w = limitByOption(options, 16 * k);
    }
    return w < width ? w : width;
}

bool fitImage(const ConversionOptions& options, Raster* raster) {
    const uint32_t width = raster->width, height = raster->height;
    if (width == 0 || height == 0 || width > kMaxFittedSide || height > kMaxFittedSide) return false;
    const uint32_t w = fittedWidth(options, width, height);
    if (w < width) scaleToWidth(raster, w);
    // bilevel is the decoder's: an image that was black and white before
    // scaling is thresholded, not dithered, after it.
    if (options.improveContrast && !raster->bilevel) applyContrast(raster);
    if (options.ditherImages && !raster->bilevel) diffuseError(raster);
    quantizeTwoLevels(raster);
    return true;
}

bool writeImageBitmap(const HostCallbacks* host, Raster* raster, FileHandle handle, uint32_t position) {
    const uint32_t width = raster->width, height = raster->height;
    if (imageBitmapSize(width, height) > kMaxImageBitmapSize || position > 0x7FFFFFFFu) return false;
    const uint32_t rb = imageRowBytes(width);
    uint8_t buf[256] = {};
    put16be(buf, width);
    put16be(buf + 2, height);
    put16be(buf + 4, rb);
    if (!seekTo(host, handle, static_cast<int32_t>(position)) ||
        !writeExact(host, handle, kImageBitmapHeaderSize, buf))
        return false;
    uint32_t fill = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < rb; ++i) {
            uint32_t byte = 0;
            for (uint32_t b = 0; b < 8; ++b) {
                const int32_t x = static_cast<int32_t>(8 * i + b);
                byte = (byte << 1) | (getSample(raster, x, static_cast<int32_t>(y)) == 0 ? 1u : 0u);
            }
            buf[fill++] = static_cast<uint8_t>(byte);
            if (fill == sizeof buf) {
                if (!writeExact(host, handle, fill, buf)) return false;
                fill = 0;
            }
        }
    }
    return fill == 0 || writeExact(host, handle, fill, buf);
}

}  // namespace norvo
