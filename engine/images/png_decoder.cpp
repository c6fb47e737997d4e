// PNG decoder: every colour type (grey, RGB, palette, grey with alpha, RGB
// with alpha) at every bit depth (1, 2, 4, 8, 16), plain or Adam7
// interlaced, through libspng.
//
// ALGORITHM
// libspng parses the chunks, checks their CRCs, inflates the image data and
// undoes the filters; this file feeds it the file and takes its rows. Its
// reads go through a SourceReader over the whole file, that is through the
// host's seek and read; its memory, zlib's included, through the host's
// allocator. libspng's allocator functions take no user pointer, so the host
// of the decode in progress is reached through a thread-local pointer that
// is set for the decode's duration; each block carries a 16-byte header with
// its size, which realloc needs to copy the old contents. A declared size
// beyond the raster limits (32000 x 32000) is refused by libspng while it
// reads the header, before any image memory is asked for, and the chunks it
// keeps (text, profiles) are limited to 4 MB in all.
//
// Rows come as RGBA with transparency (tRNS) turned into alpha: 8 bits per
// channel, or 16 for 16-bit images, of which the high byte is kept. Every
// pixel is composited onto white and becomes grey:
//
//   c' = (c a + 255 (255 - a) + 127) / 255      for each of red, green, blue
//   grey = (77 r' + 150 g' + 28 b') / 255
//
// so that an opaque pixel gets the grey every other decoder gives its
// colour. An interlaced image arrives pass by pass; pixel k of a pass's row
// lies at column xStart + k xStep of the image row libspng names (Adam7:
// starts 0 4 0 2 0 1 0, steps 8 8 4 4 2 2 1). A file whose header or chunks
// before the image data are broken, or whose first piece of image data is
// cut short, is refused; data that end early or break later end the image,
// and the rows not decoded stay black. (libspng reads the image data in
// pieces of 8 KB and hands out a row once the data reach past it, so the
// rows of a piece cut short, and the last row before the break, are lost.)
//
// The raster's bilevel flag stays set while every stored grey is 0 or 255.
//
// REFERENCES: Portable Network Graphics (PNG), W3C, on encoding the image,
// Adam7 interlacing and the tRNS chunk; the libspng decoding API.
#include <spng.h>

#include <cstring>

#include "engine/images/image_decoders.h"
#include "engine/images/sample_sink.h"
#include "engine/images/source_reader.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxPngSide = kMaxGreyRasterSide;
constexpr size_t kMaxChunkBytes = 4u << 20;    // the longest chunk libspng keeps
constexpr size_t kChunkCacheBytes = 4u << 20;  // the chunks libspng keeps, in all
constexpr size_t kBlockHeader = 16;            // keeps the blocks' alignment

// Adam7: where each pass's pixels lie in their rows.
constexpr uint32_t kPassXStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr uint32_t kPassXStep[7] = {8, 8, 4, 4, 2, 2, 1};

// The host of the decode in progress on this thread, for libspng's
// allocator; set by decodePng for its duration.
thread_local const HostCallbacks* currentHost = nullptr;

void* SPNG_CDECL hostMalloc(size_t size) {
    if (size > 0xFFFFFFFFu - kBlockHeader) return nullptr;
    const HostCallbacks* host = currentHost;
    uint8_t* p =
        static_cast<uint8_t*>(host->alloc(host->userData, static_cast<uint32_t>(size + kBlockHeader)));
    if (p == nullptr) return nullptr;
    std::memcpy(p, &size, sizeof size);
    return p + kBlockHeader;
}

void SPNG_CDECL hostFree(void* p) {
    if (p == nullptr) return;
    const HostCallbacks* host = currentHost;
    host->free(host->userData, static_cast<uint8_t*>(p) - kBlockHeader);
}

void* SPNG_CDECL hostCalloc(size_t count, size_t size) {
    if (size != 0 && count > (0xFFFFFFFFu - kBlockHeader) / size) return nullptr;
    void* p = hostMalloc(count * size);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
}

void* SPNG_CDECL hostRealloc(void* old, size_t size) {
    if (old == nullptr) return hostMalloc(size);
    void* p = hostMalloc(size);
    if (p == nullptr) return nullptr;  // the old block stays, as realloc leaves it
    size_t oldSize;
    std::memcpy(&oldSize, static_cast<uint8_t*>(old) - kBlockHeader, sizeof oldSize);
    std::memcpy(p, old, oldSize < size ? oldSize : size);
    hostFree(old);
    return p;
}

struct PngDecoder {
    ImageWorkspace* workspace;
    SourceReader in;  // the whole file
    spng_ctx* ctx;
    SampleSink sink;
    uint32_t width, height;
    bool wide;     // 16 bits per channel
    uint8_t* row;  // one row of RGBA pixels
};

// libspng's reads: exactly length bytes at the reader's position.
int readStream(spng_ctx*, void* user, void* destination, size_t length) {
    PngDecoder* d = static_cast<PngDecoder*>(user);
    if (length > kMaxFileOffset) return SPNG_IO_ERROR;
    if (readBlock(&d->in, static_cast<uint32_t>(length), destination)) return 0;
    return d->workspace->hostFailed ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// Channel c of pixel k of an RGBA row, 8 bits.
inline uint32_t channelAt(const PngDecoder* d, uint32_t k, uint32_t c) {
    if (!d->wide) return d->row[4 * k + c];
    uint16_t v;
    std::memcpy(&v, d->row + 8 * k + 2 * c, 2);
    return v >> 8;
}

inline uint32_t onWhite(uint32_t c, uint32_t a) { return (c * a + 255 * (255 - a) + 127) / 255; }

// Delivers the count pixels of a decoded row to image row y: every pixel of
// the row, or every xStep-th from xStart on for a row of an interlaced pass.
void placeRow(PngDecoder* d, uint32_t xStart, uint32_t xStep, uint32_t y, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t a = channelAt(d, k, 3);
        const uint32_t r = onWhite(channelAt(d, k, 0), a), g = onWhite(channelAt(d, k, 1), a),
                       b = onWhite(channelAt(d, k, 2), a);
        const uint32_t grey = (77 * r + 150 * g + 28 * b) / 255;
        if (grey != 0 && grey != 255) d->sink.raster->bilevel = 0;
        putSample(&d->sink, xStart + k * xStep, y, grey);
    }
}

// The pixels a row of an interlaced pass holds.
uint32_t passWidth(uint32_t width, uint32_t pass) {
    if (width <= kPassXStart[pass]) return 0;
    return (width - kPassXStart[pass] + kPassXStep[pass] - 1) / kPassXStep[pass];
}

// Decodes every row into the sink, until the last or the first that fails.
void decodeRows(PngDecoder* d, bool interlaced) {
    const size_t rowBytes = static_cast<size_t>(d->width) * (d->wide ? 8 : 4);
    for (;;) {
        spng_row_info info;
        if (spng_get_row_info(d->ctx, &info) != 0) return;
        const int e = spng_decode_scanline(d->ctx, d->row, rowBytes);
        if (e != 0 && e != SPNG_EOI) return;
        if (!interlaced) {
            placeRow(d, 0, 1, info.row_num, d->width);
        } else if (info.pass >= 0 && info.pass < 7) {
            const uint32_t pass = static_cast<uint32_t>(info.pass);
            placeRow(d, kPassXStart[pass], kPassXStep[pass], info.row_num, passWidth(d->width, pass));
        }
        if (e == SPNG_EOI) return;
    }
}

// Everything after the context exists; false refuses the file.
bool decodeWith(PngDecoder* d, Raster* raster) {
    spng_ihdr ihdr;
    if (spng_set_png_stream(d->ctx, readStream, d) != 0 ||
        spng_set_image_limits(d->ctx, kMaxPngSide, kMaxPngSide) != 0 ||
        spng_set_chunk_limits(d->ctx, kMaxChunkBytes, kChunkCacheBytes) != 0 ||
        spng_get_ihdr(d->ctx, &ihdr) != 0)
        return false;
    d->width = ihdr.width;
    d->height = ihdr.height;
    d->wide = ihdr.bit_depth == 16;
    const int format = d->wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    if (spng_decode_image(d->ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
        return false;
    const HostCallbacks* host = d->workspace->host;
    d->row = static_cast<uint8_t*>(host->alloc(host->userData, d->width * (d->wide ? 8 : 4)));
    if (d->row == nullptr) return false;
    const bool ok = openSink(d->workspace, &d->sink, raster, d->width, d->height);
    if (ok) {
        raster->bilevel = 1;
        decodeRows(d, ihdr.interlace_method != 0);
        closeSink(&d->sink);
    }
    host->free(host->userData, d->row);
    return ok;
}

}  // namespace

bool decodePng(ImageWorkspace* workspace, FileHandle handle, Raster* raster) {
    PngDecoder d;
    d.workspace = workspace;
    if (!openReader(&d.in, workspace, handle, 0, kReaderToEnd)) return false;
    const HostCallbacks* outer = currentHost;
    currentHost = workspace->host;
    spng_alloc alloc = {hostMalloc, hostRealloc, hostCalloc, hostFree};
    d.ctx = spng_ctx_new2(&alloc, 0);
    bool ok = false;
    if (d.ctx != nullptr) {
        ok = decodeWith(&d, raster);
        spng_ctx_free(d.ctx);
    }
    currentHost = outer;
    return ok;
}

}  // namespace norvo
