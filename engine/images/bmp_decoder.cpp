// Windows bitmap decoder: uncompressed 1, 4, 8 and 24 bits per pixel, and
// run-length encoded 8-bit (RLE8) and 4-bit (RLE4) palette images.
//
// ALGORITHM
// The 14-byte file header and the first 40 bytes of the information header
// are read as one block. A palette image's colour table follows the
// information header, whose own size is the 32-bit field at offset 14: it
// starts at 14 + that size when the size is 40 or more, and at 54 for a
// shorter (or nonsensical) size, so that the 108- and 124-byte headers of
// newer writers are not taken for colours. The table holds 2^bits entries,
// or the colours-used count when that is nonzero and smaller; each entry
// (blue, green, red, reserved) becomes one grey value at once:
//
//   grey = (77 red + 150 green + 28 blue) / 255      (integer division)
//
// The weights add up to 255, so white stays 255 and a grey (v, v, v) stays v.
//
// Rows are stored bottom-up. Uncompressed rows are padded to a multiple of
// 4 bytes; each row is read on its own from its offset, only as many bytes
// as its pixels need, and a row that cannot be read to its end keeps black
// (0) samples where its data are missing. Run-length data are pairs of bytes
// read until the end-of-bitmap code, the end of the data or a read failure:
//
//   n > 0, c        a run of n pixels of index c (RLE4: the two nibbles of c
//                   alternate, high nibble first)
//   0, 0            end of line: one row up, back to column 0
//   0, 1            end of bitmap
//   0, 2, dx, dy    delta: dx columns right, dy rows up
//   0, n >= 3       n pixels follow as data (RLE4: two per byte, high nibble
//                   first), padded to an even number of bytes
//
// A palette index at or beyond the table's size, and a pixel outside the
// raster, change nothing: such pixels stay black. Damaged pixel data never
// fail the decode; only the header and the raster do.
//
// The raster's bilevel flag stays set while every stored grey is 0 or 255.
//
// REFERENCES: the Windows bitmap file layout (BITMAPFILEHEADER,
// BITMAPINFOHEADER and its later versions, BI_RLE8 and BI_RLE4).
#include "engine/core/host_io.h"
#include "engine/images/image_decoders.h"
#include "engine/images/source_reader.h"

namespace norvo {

namespace {

constexpr uint32_t kHeaderBytes = 54;  // file header + the 40-byte information header
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;  // the shortest information header the fields fit in
constexpr uint32_t kMaxColours = 256;
constexpr uint32_t kRleColumnCap = 1u << 16;  // beyond every raster width: a column no later pixel can use

// Compression values of the information header.
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;

inline uint8_t greyOf(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint8_t>((77 * red + 150 * green + 28 * blue) / 255);
}

struct BmpDecoder {
    ImageWorkspace* workspace;
    FileHandle handle;
    Raster* raster;
    uint8_t header[kHeaderBytes];
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint32_t compression;
    uint32_t colourCount;  // N: entries of the colour table; indexes from N on are ignored
    uint8_t table[kMaxColours * 4];
    uint8_t grey[kMaxColours];
    SourceReader in;  // the whole file for the headers, then the pixel data to the end
};

// The file header and the first 40 bytes of the information header, with
// the fields the decoder uses. False refuses the file.
bool readHeader(BmpDecoder* d) {
    if (!openReader(&d->in, d->workspace, d->handle, 0, kReaderToEnd)) return false;
    if (!readBlock(&d->in, kHeaderBytes, d->header)) return false;
    const uint8_t* h = d->header;
    if (h[0] != 'B' || h[1] != 'M') return false;
    d->width = get32le(h + 18);
    d->height = get32le(h + 22);
    d->bitsPerPixel = get16le(h + 28);
    d->compression = get32le(h + 30);
    return true;
}

// The colour table of a palette image (none for 24 bits). False refuses an
// unsupported depth, 24-bit data with compression, or a short table.
bool readPalette(BmpDecoder* d) {
    const uint32_t bits = d->bitsPerPixel;
    if (bits == 24) {
        d->colourCount = 0;
        return d->compression == kUncompressed;
    }
    if (bits != 1 && bits != 4 && bits != 8) return false;
    uint32_t n = 1u << bits;
    const uint32_t coloursUsed = get32le(d->header + 46);
    if (coloursUsed != 0 && coloursUsed < n) n = coloursUsed;
    d->colourCount = n;
    const uint32_t infoSize = get32le(d->header + kFileHeaderBytes);
    uint32_t tableAt = kHeaderBytes;
    if (infoSize >= kInfoHeaderBytes) {
        if (infoSize > d->in.length - kFileHeaderBytes) return false;  // the table would lie beyond the end
        tableAt = kFileHeaderBytes + infoSize;
    }
    setReaderPosition(&d->in, tableAt);
    if (!readBlock(&d->in, n * 4, d->table)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = d->table + 4 * i;
        d->grey[i] = greyOf(e[2], e[1], e[0]);
    }
    return true;
}

// Stores one grey sample, keeping the bilevel flag.
inline void putGrey(BmpDecoder* d, int32_t x, int32_t y, uint8_t g) {
    if (g != 0 && g != 255) d->raster->bilevel = 0;
    setSample(d->raster, x, y, g);
}

// Stores the grey of palette index i; an index beyond the table does nothing.
inline void putIndex(BmpDecoder* d, int32_t x, int32_t y, uint32_t i) {
    if (i < d->colourCount) putGrey(d, x, y, d->grey[i]);
}

// One uncompressed row: the pixels of image row y, read left to right from
// the reader's position until the row is full or a byte cannot be read.
void readRow(BmpDecoder* d, int32_t y) {
    const int32_t w = static_cast<int32_t>(d->width);
    switch (d->bitsPerPixel) {
        case 1:
            for (int32_t x = 0; x < w; x += 8) {
                const int c = readByte(&d->in);
                if (c < 0) return;
                for (int32_t k = 0; k < 8 && x + k < w; ++k) putIndex(d, x + k, y, (c >> (7 - k)) & 1);
            }
            return;
        case 4:
            for (int32_t x = 0; x < w; x += 2) {
                const int c = readByte(&d->in);
                if (c < 0) return;
                putIndex(d, x, y, static_cast<uint32_t>(c) >> 4);
                if (x + 1 < w) putIndex(d, x + 1, y, static_cast<uint32_t>(c) & 15);
            }
            return;
        case 8:
            for (int32_t x = 0; x < w; ++x) {
                const int c = readByte(&d->in);
                if (c < 0) return;
                putIndex(d, x, y, static_cast<uint32_t>(c));
            }
            return;
        default:  // 24
            for (int32_t x = 0; x < w; ++x) {
                const int b = readByte(&d->in);
                const int g = b < 0 ? -1 : readByte(&d->in);
                const int r = g < 0 ? -1 : readByte(&d->in);
                if (r < 0) return;
                putGrey(d, x, y,
                        greyOf(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b)));
            }
            return;
    }
}

// Uncompressed pixel data: row y lies at (height - 1 - y) x stride, rows
// padded to 4 bytes. The rows are visited in file order.
void readRows(BmpDecoder* d) {
    const uint32_t rowBits = d->width * d->bitsPerPixel;  // at most 32000 x 24
    const uint32_t stride = (rowBits + 31) / 32 * 4;
    for (uint32_t k = 0; k < d->height; ++k) {  // k-th row of the file, the bottom row first
        setReaderPosition(&d->in, k * stride);  // below 32000 x 96000: no overflow
        readRow(d, static_cast<int32_t>(d->height - 1 - k));
    }
}

// Run-length pixel data, RLE8 or RLE4 (nibbles). Stops at the end-of-bitmap
// code, at the end of the data, on a failed read, or once the current row
// has moved above the top, where no later pixel can land.
void readRuns(BmpDecoder* d, bool nibbles) {
    uint32_t x = 0;
    int64_t row = static_cast<int64_t>(d->height) - 1;
    while (row >= 0) {
        const int first = readByte(&d->in);
        const int second = first < 0 ? -1 : readByte(&d->in);
        if (second < 0) return;
        const int32_t y = static_cast<int32_t>(row);
        if (first > 0) {
            const uint32_t n = static_cast<uint32_t>(first);
            for (uint32_t k = 0; k < n && x + k < d->width; ++k) {
                const uint32_t i = nibbles ? ((k & 1) ? second & 15 : second >> 4) : second;
                putIndex(d, static_cast<int32_t>(x + k), y, i);
            }
            x = x + n < kRleColumnCap ? x + n : kRleColumnCap;
        } else if (second == 0) {
            --row;
            x = 0;
        } else if (second == 1) {
            return;
        } else if (second == 2) {
            const int dx = readByte(&d->in);
            const int dy = dx < 0 ? -1 : readByte(&d->in);
            if (dy < 0) return;
            x = x + static_cast<uint32_t>(dx) < kRleColumnCap ? x + static_cast<uint32_t>(dx) : kRleColumnCap;
            row -= dy;
        } else {
            const uint32_t n = static_cast<uint32_t>(second);
            const uint32_t bytes = nibbles ? (n + 1) / 2 : n;
            for (uint32_t b = 0, k = 0; b < bytes; ++b) {
                const int c = readByte(&d->in);
                if (c < 0) return;
                if (nibbles) {
                    if (x + k < d->width)
                        putIndex(d, static_cast<int32_t>(x + k), y, static_cast<uint32_t>(c) >> 4);
                    if (++k < n && x + k < d->width) putIndex(d, static_cast<int32_t>(x + k), y, c & 15u);
                    ++k;
                } else {
                    if (x + k < d->width)
                        putIndex(d, static_cast<int32_t>(x + k), y, static_cast<uint32_t>(c));
                    ++k;
                }
            }
            if ((bytes & 1) && readByte(&d->in) < 0) return;
            x = x + n < kRleColumnCap ? x + n : kRleColumnCap;
        }
    }
}

}  // namespace

bool decodeBmp(ImageWorkspace* workspace, FileHandle handle, Raster* raster) {
    BmpDecoder d;
    d.workspace = workspace;
    d.handle = handle;
    d.raster = raster;
    if (!readHeader(&d) || !readPalette(&d)) return false;
    const uint32_t pixelOffset = get32le(d.header + 10);
    if (!openReader(&d.in, workspace, handle, pixelOffset, kReaderToEnd)) return false;
    if (!createRaster(workspace, raster, d.width, d.height)) return false;
    raster->bilevel = 1;
    if (d.bitsPerPixel == 8 && d.compression == kRle8) {
        readRuns(&d, false);
    } else if (d.bitsPerPixel == 4 && d.compression == kRle4) {
        readRuns(&d, true);
    } else {
        readRows(&d);
    }
    return true;
}

}  // namespace norvo
