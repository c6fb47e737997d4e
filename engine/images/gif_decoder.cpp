// GIF decoder: the first image of a GIF 87a or 89a file.
//
// ALGORITHM
// The 13-byte header (signature, version, logical screen descriptor) is read
// first; the version is not looked at. A global colour table follows when
// bit 7 of the screen's packed byte is set. Then blocks are read, one
// introducer byte at a time, up to the first image descriptor:
//
//   0x21  an extension: a label byte and sub-blocks up to a size byte of 0.
//         A graphic control extension (label 0xF9) whose 4-byte sub-block has
//         bit 0 of its first byte set names the transparent index (its fourth
//         byte); one with the bit clear leaves an earlier index in force.
//         Every other sub-block is skipped.
//   0x2C  the image descriptor (left, top, width, height, packed byte),
//         followed by a local colour table when bit 7 of its packed byte is
//         set; the local table replaces the global one for this image.
//   other the trailer, any other byte or the end of the file before an
//         image refuses the file.
//
// A table of N = 2^((packed & 7) + 1) entries (red, green, blue) becomes one
// grey value per entry at once:
//
//   grey = (77 red + 150 green + 28 blue) / 255      (integer division)
//
// An image without any colour table shows index i as i x 255 / (N - 1),
// N being the table size that its descriptor declares when that field is
// nonzero, else the one the screen declares. The transparent index, when
// below N, shows white. An index at or beyond N changes nothing. The raster
// has the size of the image, not of the logical screen; the image's place on
// the screen is ignored, and nothing after the first image is read.
//
// The raster's bilevel flag stays set while every stored grey is 0 or 255.
//
// REFERENCES: "Graphics Interchange Format, Version 89a" (CompuServe, 1990), sections 17 to 23.
#include "engine/core/host_io.h"
#include "engine/images/gif_lzw.h"
#include "engine/images/image_decoders.h"
#include "engine/images/source_reader.h"

namespace norvo {

namespace {

constexpr uint32_t kHeaderBytes = 13;
constexpr uint32_t kDescriptorBytes = 9;
constexpr uint32_t kMaxColours = 256;

constexpr int kExtensionIntroducer = 0x21;
constexpr int kImageSeparator = 0x2C;
constexpr int kGraphicControlLabel = 0xF9;
constexpr int kGraphicControlBytes = 4;

constexpr uint8_t kTableFlag = 0x80;      // packed byte: a colour table follows
constexpr uint8_t kInterlaceFlag = 0x40;  // image descriptor's packed byte
constexpr uint8_t kTableSizeBits = 0x07;

// The entry count a packed byte declares.
uint32_t declaredColours(uint8_t packed) { return 2u << (packed & kTableSizeBits); }

struct GifDecoder {
    ImageWorkspace* workspace;
    FileHandle handle;
    Raster* raster;
    uint8_t header[kHeaderBytes];
    uint8_t descriptor[kDescriptorBytes];
    uint32_t colourCount;  // N, the entries of the table in force
    bool hasTable;
    uint8_t table[kMaxColours * 3];
    uint8_t grey[kMaxColours];
    int32_t transparent;  // -1: none
    SourceReader in;      // the whole file; left at the image data
};

// Reads colourCount entries and turns them into grey values. False on a
// short table.
bool readColourTable(GifDecoder* d) {
    const uint32_t bytes = d->colourCount * 3;
    if (!readBlock(&d->in, bytes, d->table)) return false;
    for (uint32_t i = 0; i < d->colourCount; ++i) {
        const uint8_t* e = d->table + 3 * i;
        d->grey[i] = static_cast<uint8_t>((77u * e[0] + 150u * e[1] + 28u * e[2]) / 255);
    }
    d->hasTable = true;
    return true;
}

// The header and the global colour table. False refuses the file.
bool readHeader(GifDecoder* d) {
    if (!openReader(&d->in, d->workspace, d->handle, 0, kReaderToEnd)) return false;
    if (!readBlock(&d->in, kHeaderBytes, d->header)) return false;
    if (d->header[0] != 'G' || d->header[1] != 'I' || d->header[2] != 'F') return false;
    const uint8_t packed = d->header[10];
    d->colourCount = declaredColours(packed);
    d->hasTable = false;
    d->transparent = -1;
    return (packed & kTableFlag) == 0 || readColourTable(d);
}

// The sub-blocks of an extension whose label has been read, up to its
// terminator. False on a failed read.
bool readExtension(GifDecoder* d) {
    const int label = readByte(&d->in);
    if (label < 0) return false;
    for (;;) {
        const int size = readByte(&d->in);
        if (size < 0) return false;
        if (size == 0) return true;
        if (label == kGraphicControlLabel && size == kGraphicControlBytes) {
            uint8_t gce[kGraphicControlBytes];
            if (!readBlock(&d->in, kGraphicControlBytes, gce)) return false;
            if (gce[0] & 1) d->transparent = gce[3];
        } else {
            setReaderPosition(&d->in, readerPosition(&d->in) + static_cast<uint32_t>(size));
        }
    }
}

// The blocks up to the first image descriptor, its local colour table, and
// the grey table the image is shown with. False refuses the file.
bool readBlocks(GifDecoder* d) {
    for (;;) {
        const int introducer = readByte(&d->in);
        if (introducer == kExtensionIntroducer) {
            if (!readExtension(d)) return false;
        } else if (introducer == kImageSeparator) {
            break;
        } else {
            return false;  // the trailer, any other byte, or the end of the file
        }
    }
    if (!readBlock(&d->in, kDescriptorBytes, d->descriptor)) return false;
    const uint8_t packed = d->descriptor[8];
    if (packed & kTableFlag) {
        d->colourCount = declaredColours(packed);
        if (!readColourTable(d)) return false;
    } else if (!d->hasTable) {
        if (packed & kTableSizeBits) d->colourCount = declaredColours(packed);
        for (uint32_t i = 0; i < d->colourCount; ++i)
            d->grey[i] = static_cast<uint8_t>(i * 255 / (d->colourCount - 1));
    }
    if (d->transparent >= 0 && static_cast<uint32_t>(d->transparent) < d->colourCount)
        d->grey[d->transparent] = 255;
    return true;
}

}  // namespace

bool decodeGif(ImageWorkspace* workspace, FileHandle handle, Raster* raster) {
    GifDecoder d;
    d.workspace = workspace;
    d.handle = handle;
    d.raster = raster;
    if (!readHeader(&d) || !readBlocks(&d)) return false;
    const uint32_t width = get16le(d.descriptor + 4);
    const uint32_t height = get16le(d.descriptor + 6);
    SampleSink sink;
    if (!openSink(workspace, &sink, raster, width, height)) return false;
    raster->bilevel = 1;
    GifPixelTarget target{&sink, d.grey, d.colourCount,
                          width, height, (d.descriptor[8] & kInterlaceFlag) != 0};
    if (!decodeGifPixels(&d.in, &target)) {
        abandonSink(&sink);
        return false;
    }
    closeSink(&sink);
    return true;
}

}  // namespace norvo
