// Windows bitmap decoder: uncompressed 1, 4, 8, 16, 24 and 32 bits per
// pixel, colour masks (BI_BITFIELDS) for 16 and 32 bits, run-length encoded
// 8-bit (RLE8) and 4-bit (RLE4) palette images, top-down rows, and the
// 12-byte header of OS/2 1.x.
//
// ALGORITHM
// The 14-byte file header and the information header's size are read
// first. A size of 12 is the OS/2 1.x header: 16-bit width and height, the
// bit count at its offset 10, no compression, and a colour table of 3-byte
// entries (blue, green, red) right after it. Any other size is read as the
// 40-byte header (a file shorter than its 54 bytes is refused); its colour
// table of 4-byte entries starts at 14 + that size when the size is 40 or
// more, and at 54 for a shorter (or nonsensical) size, so that the 108- and
// 124-byte headers of newer writers are not taken for colours. A palette
// holds 2^bits entries, or the colours-used count when that is nonzero and
// smaller (OS/2: no more than fit before the pixel data); each entry
// becomes one grey value at once:
//
//   grey = (77 red + 150 green + 28 blue) / 255      (integer division)
//
// The weights add up to 255, so white stays 255 and a grey (v, v, v) stays v.
//
// 16- and 32-bit pixels are little-endian words split by colour masks: the
// BI_BITFIELDS masks at offsets 54, 58 and 62 (after a 40-byte header or
// inside a longer one), with an alpha mask at 66 when the header is at least
// 56 bytes long or the compression is BI_ALPHABITFIELDS; without masks
// (BI_RGB) 16 bits are 5-5-5 and 32 bits blue, green, red and an unused byte.
// A channel of n bits with value v is v x 255 / (2^n - 1); an absent
// channel is 0, an absent alpha opaque. A pixel with alpha a is composited
// onto white before its grey is taken:
//
//   c' = (c a + 255 (255 - a) + 127) / 255
//
// Rows are stored bottom-up, or top-down when a header of 40 bytes or more
// gives a negative height (uncompressed and mask layouts only). Uncompressed
// rows are padded to a multiple of 4 bytes; each row is read on its own from
// its offset, only as many bytes as its pixels need, and a row that cannot
// be read to its end keeps black (0) samples where its data are missing.
// Rows that lie wholly beyond the end of the file are not visited. Run-length
// data are pairs of bytes read until the end-of-bitmap code, the end of the
// data or a read failure:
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
// BITMAPINFOHEADER and its later versions, BI_RLE8, BI_RLE4, BI_BITFIELDS),
// and the OS/2 1.x BITMAPCOREHEADER.
#include "engine/core/host_io.h"
#include "engine/images/image_decoders.h"
#include "engine/images/sample_sink.h"
#include "engine/images/source_reader.h"

namespace norvo {

namespace {

constexpr uint32_t kHeaderBytes = 54;  // file header + the 40-byte information header
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;  // the shortest information header the fields fit in
constexpr uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x
constexpr uint32_t kMasksAt = 54;          // red, green, blue and alpha masks, 4 bytes each
constexpr uint32_t kAlphaMaskHeaderBytes = 56;
constexpr uint32_t kMaxColours = 256;
constexpr uint32_t kRleColumnCap = 1u << 16;  // beyond every raster width: a column no later pixel can use

// Compression values of the information header.
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitfields = 3;
constexpr uint32_t kAlphaBitfields = 6;

inline uint8_t greyOf(uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint8_t>((77 * red + 150 * green + 28 * blue) / 255);
}

// Channel c with alpha a, composited onto white.
inline uint32_t onWhite(uint32_t c, uint32_t a) { return (c * a + 255 * (255 - a) + 127) / 255; }

// One colour mask: the channel's lowest bit and its largest value (0: the
// channel is absent).
struct Mask {
    uint32_t mask, shift, top;
};

Mask maskOf(uint32_t m) {
    Mask k{m, 0, 0};
    if (m == 0) return k;
    while (((m >> k.shift) & 1) == 0) ++k.shift;
    k.top = m >> k.shift;
    return k;
}

// The channel of a pixel word, scaled to 0 .. 255.
inline uint32_t channel(const Mask& k, uint32_t word) {
    if (k.top == 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>((word & k.mask) >> k.shift) * 255 / k.top);
}

struct BmpDecoder {
    ImageWorkspace* workspace;
    FileHandle handle;
    Raster* raster;
    SampleSink sink;
    uint8_t header[kHeaderBytes];
    uint32_t infoSize;
    bool core;  // the OS/2 1.x header
    uint32_t width;
    uint32_t height;
    bool topDown;
    uint32_t bitsPerPixel;
    uint32_t compression;
    uint32_t colourCount;          // N: entries of the colour table; indexes from N on are ignored
    Mask red, green, blue, alpha;  // 16 and 32 bits
    uint8_t table[kMaxColours * 4];
    uint8_t grey[kMaxColours];
    SourceReader in;  // the whole file for the headers, then the pixel data to the end
};

// The file header and the information header, with the fields the decoder
// uses. False refuses the file.
bool readHeader(BmpDecoder* d) {
    if (!openReader(&d->in, d->workspace, d->handle, 0, kReaderToEnd)) return false;
    uint8_t* h = d->header;
    if (!readBlock(&d->in, kFileHeaderBytes + 4, h)) return false;
    if (h[0] != 'B' || h[1] != 'M') return false;
    d->infoSize = get32le(h + kFileHeaderBytes);
    d->core = d->infoSize == kCoreHeaderBytes;
    d->topDown = false;
    if (d->core) {
        if (!readBlock(&d->in, kCoreHeaderBytes - 4, h + kFileHeaderBytes + 4)) return false;
        d->width = get16le(h + 18);
        d->height = get16le(h + 20);
        d->bitsPerPixel = get16le(h + 24);
        d->compression = kUncompressed;
        return true;
    }
    if (!readBlock(&d->in, kHeaderBytes - kFileHeaderBytes - 4, h + kFileHeaderBytes + 4)) return false;
    d->width = get32le(h + 18);
    d->height = get32le(h + 22);
    d->bitsPerPixel = get16le(h + 28);
    d->compression = get32le(h + 30);
    // A negative height (not the most negative, which has no positive
    // counterpart) is a top-down bitmap, in a layout without run-length codes.
    const uint32_t bits = d->bitsPerPixel;
    const bool plain =
        d->compression == kUncompressed ||
        ((bits == 16 || bits == 32) && (d->compression == kBitfields || d->compression == kAlphaBitfields));
    if (d->infoSize >= kInfoHeaderBytes && plain && d->height > 0x80000000u) {
        d->height = 0u - d->height;
        d->topDown = true;
    }
    return true;
}

// The colour masks of a 16- or 32-bit image. False refuses other
// compressions and masks cut off by the end of the file.
bool readMasks(BmpDecoder* d) {
    const uint32_t bits = d->bitsPerPixel;
    d->alpha = maskOf(0);
    if (d->compression == kUncompressed) {
        d->red = maskOf(bits == 16 ? 0x7C00u : 0xFF0000u);
        d->green = maskOf(bits == 16 ? 0x03E0u : 0x00FF00u);
        d->blue = maskOf(bits == 16 ? 0x001Fu : 0x0000FFu);
        return true;
    }
    if (d->core || (d->compression != kBitfields && d->compression != kAlphaBitfields)) return false;
    const bool withAlpha = d->compression == kAlphaBitfields || d->infoSize >= kAlphaMaskHeaderBytes;
    uint8_t m[16];
    setReaderPosition(&d->in, kMasksAt);
    if (!readBlock(&d->in, withAlpha ? 16 : 12, m)) return false;
    d->red = maskOf(get32le(m));
    d->green = maskOf(get32le(m + 4));
    d->blue = maskOf(get32le(m + 8));
    if (withAlpha) d->alpha = maskOf(get32le(m + 12));
    return true;
}

// The colour table of a palette image, or the masks of a 16- or 32-bit one
// (none for 24 bits). False refuses an unsupported depth or compression, or
// a short table.
bool readPalette(BmpDecoder* d) {
    const uint32_t bits = d->bitsPerPixel;
    d->colourCount = 0;
    if (bits == 24)
        return d->compression == kUncompressed || refuseImage(d->workspace, "compressed 24-bit bitmap");
    if (bits == 16 || bits == 32) return readMasks(d);
    if (bits != 1 && bits != 4 && bits != 8) return refuseImage(d->workspace, bits, "-bit bitmap");
    uint32_t n = 1u << bits;
    uint32_t entryBytes = 4;
    uint32_t tableAt = kHeaderBytes;
    if (d->core) {
        entryBytes = 3;
        tableAt = kFileHeaderBytes + kCoreHeaderBytes;
        const uint32_t pixelOffset = get32le(d->header + 10);
        if (pixelOffset >= tableAt && (pixelOffset - tableAt) / 3 < n) n = (pixelOffset - tableAt) / 3;
    } else {
        const uint32_t coloursUsed = get32le(d->header + 46);
        if (coloursUsed != 0 && coloursUsed < n) n = coloursUsed;
        if (d->infoSize >= kInfoHeaderBytes) {
            if (d->infoSize > d->in.length - kFileHeaderBytes)
                return false;  // the table would lie beyond the end
            tableAt = kFileHeaderBytes + d->infoSize;
        }
    }
    d->colourCount = n;
    setReaderPosition(&d->in, tableAt);
    if (!readBlock(&d->in, n * entryBytes, d->table)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = d->table + entryBytes * i;
        d->grey[i] = greyOf(e[2], e[1], e[0]);
    }
    return true;
}

// Stores one grey sample, keeping the bilevel flag.
inline void putGrey(BmpDecoder* d, int32_t x, int32_t y, uint8_t g) {
    if (g != 0 && g != 255) d->raster->bilevel = 0;
    putSample(&d->sink, static_cast<uint32_t>(x), static_cast<uint32_t>(y), g);
}

// Stores the grey of palette index i; an index beyond the table does nothing.
inline void putIndex(BmpDecoder* d, int32_t x, int32_t y, uint32_t i) {
    if (i < d->colourCount) putGrey(d, x, y, d->grey[i]);
}

// Stores the grey of a 16- or 32-bit pixel word.
inline void putWord(BmpDecoder* d, int32_t x, int32_t y, uint32_t word) {
    uint32_t r = channel(d->red, word), g = channel(d->green, word), b = channel(d->blue, word);
    if (d->alpha.top != 0) {
        const uint32_t a = channel(d->alpha, word);
        r = onWhite(r, a);
        g = onWhite(g, a);
        b = onWhite(b, a);
    }
    putGrey(d, x, y, greyOf(r, g, b));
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
        case 16:
        case 32: {
            const uint32_t bytes = d->bitsPerPixel / 8;
            for (int32_t x = 0; x < w; ++x) {
                uint32_t word = 0;
                for (uint32_t k = 0; k < bytes; ++k) {
                    const int c = readByte(&d->in);
                    if (c < 0) return;
                    word |= static_cast<uint32_t>(c) << (8 * k);
                }
                putWord(d, x, y, word);
            }
            return;
        }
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

// Uncompressed pixel data: the k-th row of the file lies at k x stride, rows
// padded to 4 bytes; it is image row height - 1 - k, or k when top-down. The
// rows are visited in file order, up to the last one the file reaches into.
void readRows(BmpDecoder* d) {
    const uint64_t rowBits = static_cast<uint64_t>(d->width) * d->bitsPerPixel;  // at most 32000 x 32
    const uint64_t stride = (rowBits + 31) / 32 * 4;
    for (uint32_t k = 0; k < d->height && k * stride < d->in.length; ++k) {
        setReaderPosition(&d->in, static_cast<uint32_t>(k * stride));
        readRow(d, static_cast<int32_t>(d->topDown ? k : d->height - 1 - k));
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
    if (!openSink(workspace, &d.sink, raster, d.width, d.height)) return false;
    raster->bilevel = 1;
    if (d.bitsPerPixel == 8 && d.compression == kRle8) {
        readRuns(&d, false);
    } else if (d.bitsPerPixel == 4 && d.compression == kRle4) {
        readRuns(&d, true);
    } else {
        readRows(&d);
    }
    closeSink(&d.sink);
    return true;
}

}  // namespace norvo
