#include "engine/images/image_bitmap.h"

#include <cstring>

#include "engine/core/host_io.h"
#include "engine/images/image_decoders.h"
#include "engine/images/image_format.h"
#include "engine/images/image_processing.h"

namespace norvo {

// The rows of a fitted bitmap may take at most this many bytes before the
// width is reduced further.
static const uint64_t kRowBudget = 64000;

static bool decodeByFormat(ImageWorkspace* workspace, FileHandle handle, Raster* raster) {
    ImageFormat format;
    const Probe known = detectImageFormat(workspace->host, handle, &format);
    if (known == Probe::HostError) workspace->hostFailed = true;
    if (known == Probe::No) return refuseImage(workspace, "not a supported image");
    if (known != Probe::Yes) return false;
    switch (format) {
        case BitmapImage:
            return decodeBmp(workspace, handle, raster);
        case GifImage:
            return decodeGif(workspace, handle, raster);
        case JpegImage:
            return decodeJpeg(workspace, handle, raster);
        case PngImage:
            return decodePng(workspace, handle, raster);
    }
    return false;
}

const char* decodeFailure(const ImageWorkspace& workspace) {
    if (workspace.hostFailed || workspace.canceled) return nullptr;
    return workspace.refusal.empty() ? "damaged image" : workspace.refusal.text();
}

bool decodeImage(ImageWorkspace* workspace, FileHandle handle, Raster* raster) {
    if (!decodeByFormat(workspace, handle, raster)) return false;
    // A host failure looks like truncated data to a decoder: what it made is
    // not the image.
    if (!workspace->hostFailed) return true;
    releaseRaster(raster);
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
    if (!raster->reduced) {
        const uint32_t width = raster->width, height = raster->height;
        if (width == 0 || height == 0 || width > kMaxGreyRasterSide || height > kMaxGreyRasterSide)
            return false;
        const uint32_t w = fittedWidth(options, width, height);
        if (w < width) scaleToWidth(raster, w);
    }
    // bilevel is the decoder's: an image that was black and white before
    // scaling is thresholded, not dithered, after it.
    if (options.improveContrast && !raster->bilevel) applyContrast(raster);
    if (options.ditherImages && !raster->bilevel) diffuseError(raster);
    quantizeTwoLevels(raster);
    return true;
}

// The 16-byte header: width, height, rowBytes, then zero flags and reserved
// words.
static void putBitmapHeader(uint8_t* out, uint32_t width, uint32_t height) {
    std::memset(out, 0, kImageBitmapHeaderSize);
    put16be(out, width);
    put16be(out + 2, height);
    put16be(out + 4, imageRowBytes(width));
}

// Bytes first .. first + count - 1 of the rows area: byte i of row y holds
// pixels 8i .. 8i + 7, the leftmost in the top bit, 1 for a sample of 0
// (also for the padding past the width, which reads as 0).
static void packRowBytes(Raster* r, uint32_t first, uint32_t count, uint8_t* out) {
    const uint32_t rb = imageRowBytes(r->width);
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t y = static_cast<int32_t>((first + k) / rb);
        const int32_t x0 = static_cast<int32_t>(8 * ((first + k) % rb));
        uint32_t byte = 0;
        for (int32_t b = 0; b < 8; ++b) byte = (byte << 1) | (getSample(r, x0 + b, y) == 0 ? 1u : 0u);
        out[k] = static_cast<uint8_t>(byte);
    }
}

void packImageBitmap(Raster* raster, uint8_t* out) {
    putBitmapHeader(out, raster->width, raster->height);
    packRowBytes(raster, 0, imageRowBytes(raster->width) * raster->height, out + kImageBitmapHeaderSize);
}

bool writeImageBitmap(const HostCallbacks* host, Raster* raster, FileHandle handle, uint32_t position) {
    const uint64_t size = imageBitmapSize(raster->width, raster->height);
    if (size > kMaxImageBitmapSize || position > 0x7FFFFFFFu) return false;
    uint8_t buf[256];
    putBitmapHeader(buf, raster->width, raster->height);
    if (!seekTo(host, handle, static_cast<int32_t>(position)) ||
        !writeExact(host, handle, kImageBitmapHeaderSize, buf))
        return false;
    const uint32_t rows = static_cast<uint32_t>(size) - kImageBitmapHeaderSize;
    for (uint32_t done = 0; done < rows;) {
        const uint32_t n = rows - done < sizeof buf ? rows - done : static_cast<uint32_t>(sizeof buf);
        packRowBytes(raster, done, n, buf);
        if (!writeExact(host, handle, n, buf)) return false;
        done += n;
    }
    return true;
}

}  // namespace norvo
