// The Windows bitmap decoder: files from other programs against an
// independent decoder, the layouts and run-length codes on small hand-made
// files, refusals, hostile sizes and every host fault.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/images/decoder_fixture.h"

namespace norvo::test {
namespace {

using Rgb = std::array<uint8_t, 3>;

// A bitmap file: headers, an optional stretch of 0xEE bytes standing for the
// rest of a longer information header, the colour table and the pixel data.
struct Bmp {
    // Cases fill this struct by position, so the order of the fields matters: {1, 3, 2, 0, 0, 40,
    // ...} means 1 bit, 3 by 2, uncompressed, colours used 0, header size 40.
    uint16_t bits = 8;
    int32_t width = 1, height = 1;
    // The tests use 0 for plain rows, 1 for 8-bit runs, 2 for 4-bit runs, 3 for colour masks and 6
    // for four masks including alpha.
    uint32_t compression = 0;
    // Written as given and not derived from the palette, so a case can state 0 or 1000 while the
    // file holds 256 entries.
    uint32_t coloursUsed = 0;
    uint32_t infoSize = 40;  // the header size the file states
    std::vector<Rgb> palette;
    std::string pixels;
    std::string masks = "";  // colour masks: inside a longer header, or after the 40-byte one

    // Lays the file out as 14 header bytes, the information header, the colour table and the
    // pixels. The size and offset fields are computed from the parts, so a case that needs a wrong
    // one patches the finished string.
    std::string bytes() const {
        // At least 40 header bytes are written even when infoSize states fewer. A stated 16
        // therefore still puts the table at 14 + 40 = 54.
        const uint32_t infoBytes = infoSize > 40 ? infoSize : 40 + static_cast<uint32_t>(masks.size());
        const uint32_t offset = 14 + infoBytes + 4 * static_cast<uint32_t>(palette.size());
        std::string s = "BM";
        put32le(s, offset + static_cast<uint32_t>(pixels.size()));
        put32le(s, 0);
        put32le(s, offset);
        put32le(s, infoSize);
        put32le(s, static_cast<uint32_t>(width));
        // A negative height goes out as its two's complement, so -2 is stored as 0xFFFFFFFE and
        // marks a top-down bitmap.
        put32le(s, static_cast<uint32_t>(height));
        put16le(s, 1);
        put16le(s, bits);
        put32le(s, compression);
        put32le(s, static_cast<uint32_t>(pixels.size()));
        put32le(s, 2835);
        put32le(s, 2835);
        put32le(s, coloursUsed);
        put32le(s, 0);
        // Masks count towards a longer header: 124 bytes with 16 bytes of masks leave 124 - 40 -
        // 16 = 68 filler bytes. The subtraction is unsigned, so masks must fit within infoSize -
        // 40 when infoSize is above 40.
        s += masks + std::string(infoBytes - 40 - masks.size(), '\xEE');
        // Entries are held as red, green, blue but stored as blue, green, red and a zero byte.
        for (const Rgb& c : palette) s += std::string{char(c[2]), char(c[1]), char(c[0]), 0};
        return s + pixels;
    }
};

// Appends byte by byte, so zero bytes survive where a plain string literal would end at the first
// one. Taking ints lets cases write values such as 0xA0 without casts.
std::string raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// Overwrites four bytes in place on its own copy, so the length and all other offsets stay the
// same and the caller's string is untouched. Offset 10 holds the pixel data offset and 14 the
// information header size.
std::string patched32(std::string s, size_t at, uint32_t v) {
    std::string field;
    put32le(field, v);
    return s.replace(at, 4, field);
}

const std::vector<Rgb> kBlackWhite = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};

// Sixteen entries whose greys are easy to tell apart: entry i is grey 10 i + 5
// (a grey (v, v, v) stays v), entry 15 is red (grey 77).
std::vector<Rgb> greyRamp(size_t n) {
    std::vector<Rgb> p;
    for (size_t i = 0; i < n; ++i) {
        // The remainder keeps the value within a byte, at most 10 * 24 + 5 = 245. Greys therefore
        // repeat every 25 entries: index 16 gives 165, and index 255 gives 55, the same as index
        // 5.
        const uint8_t v = static_cast<uint8_t>(10 * (i % 25) + 5);
        p.push_back(i == 15 ? Rgb{255, 0, 0} : Rgb{v, v, v});
    }
    return p;
}

TEST(BmpDecoder, AgreesWithAnIndependentDecoderOnFilesFromOtherTools) {
    // At least 60 reference images must be found, so an almost empty set cannot pass unnoticed.
    // Each is decoded twice, once with the samples in memory and once with the host refusing the
    // blocks that would hold them.
    expectReferenceAgreement(decodeBmp, ".bmp", 60);
}

struct LayoutCase {
    const char* name;
    Bmp file;
    // Files with a positive height store the bottom row first, so these rows run opposite to the
    // bytes in the case.
    std::vector<std::vector<int>> rows;  // expected samples, top row first
    int bilevel;
};

TEST(BmpDecoder, UncompressedLayouts) {
    // In the first case 0xA0 is 101 in its top three bits, giving the bottom row 255, 0, 255, and
    // 0x60 is 011, giving the top row 0, 255, 255. Pure red, green and blue weigh 77, 150 and 28
    // in the grey result, which is why a red and blue table gives 77 and 28 and is not bilevel.
    const std::vector<LayoutCase> cases = {
        {"1 bit, width 3: rows of 4 bytes, bottom-up, leftmost pixel in the top bit",
         {1, 3, 2, 0, 0, 40, kBlackWhite, raw({0xA0, 0, 0, 0, 0x60, 0, 0, 0})},
         {{0, 255, 255}, {255, 0, 255}},
         1},
        {"1 bit with a colour table that is not black and white",
         {1, 2, 1, 0, 0, 40, {Rgb{255, 0, 0}, Rgb{0, 0, 255}}, raw({0x40, 0, 0, 0})},
         {{77, 28}},
         0},
        {"4 bit, width 3: high nibble first",
         {4, 3, 2, 0, 0, 40, greyRamp(16), raw({0x12, 0x30, 0, 0, 0xF0, 0x10, 0, 0})},
         {{77, 5, 15}, {15, 25, 35}},
         0},
        {"8 bit with colours-used 16: index 200 stays black",
         {8, 3, 1, 0, 16, 40, greyRamp(16), raw({2, 200, 16, 0})},
         {{25, 0, 0}},
         0},
        {"8 bit with colours-used 0 or above 256: the whole table",
         {8, 2, 1, 0, 1000, 40, greyRamp(256), raw({255, 16, 0, 0})},
         {{55, 165}},
         0},
        {"24 bit, width 1: rows of 4 bytes, blue green red",
         {24, 1, 2, 0, 0, 40, {}, raw({0, 0, 255, 0, 255, 0, 0, 0})},
         {{28}, {77}},
         0},
        {"24 bit holding only black and white stays bilevel",
         {24, 2, 1, 0, 0, 40, {}, raw({255, 255, 255, 0, 0, 0, 0, 0})},
         {{255, 0}},
         1},
        {"the top row needs no padding bytes in the file",
         {8, 3, 2, 0, 4, 40, greyRamp(4), raw({1, 1, 1, 0, 2, 3, 0})},
         {{25, 35, 5}, {15, 15, 15}},
         0},
        {"124-byte information header: the table follows it",
         {8, 2, 1, 0, 2, 124, kBlackWhite, raw({1, 0, 0, 0})},
         {{255, 0}},
         1},
        {"108-byte information header: the table follows it",
         {4, 2, 1, 0, 0, 108, greyRamp(16), raw({0x3F, 0, 0, 0})},
         {{35, 77}},
         0},
        {"a header size below 40 (but not OS/2's 12): the table is read at 54",
         {8, 2, 1, 0, 2, 16, kBlackWhite, raw({1, 0, 0, 0})},
         {{255, 0}},
         1},
        {"a file cut inside the pixels: the missing top rows stay black, a cut row keeps its start",
         {8, 3, 3, 0, 4, 40, greyRamp(4), raw({1, 1, 1, 0, 2})},
         {{0, 0, 0}, {25, 0, 0}, {15, 15, 15}},
         0},
        {"no pixel data at all", {24, 2, 2, 0, 0, 40, {}, ""}, {{0, 0}, {0, 0}}, 1},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodesTo(decodeBmp, c.file.bytes(), c.rows, c.bilevel);
    }
}

// Builds both mask lists and 32-bit pixels. The words are little-endian, so 0x80FF0000 becomes the
// bytes 00 00 FF 80: blue, green, red, alpha.
std::string words32(std::initializer_list<uint32_t> values) {
    std::string s;
    for (uint32_t v : values) put32le(s, v);
    return s;
}

// An OS/2 1.x bitmap: the 12-byte header, 3-byte colour entries.
std::string os2Bitmap(uint16_t bits, uint16_t width, uint16_t height, const std::vector<Rgb>& palette,
                      const std::string& pixels) {
    // The 14-byte file header and the 12-byte information header make 26. This short header has no
    // colours-used field, so the pixel offset is what shows how many entries precede the pixels:
    // three entries put it at 26 + 9 = 35.
    const uint32_t offset = 26 + 3 * static_cast<uint32_t>(palette.size());
    std::string s = "BM";
    put32le(s, offset + static_cast<uint32_t>(pixels.size()));
    put32le(s, 0);
    put32le(s, offset);
    put32le(s, 12);
    // Width and height take 16 bits each here, against 32 in the longer header.
    put16le(s, width);
    put16le(s, height);
    put16le(s, 1);
    put16le(s, bits);
    for (const Rgb& c : palette) s += std::string{char(c[2]), char(c[1]), char(c[0])};
    return s + pixels;
}

TEST(BmpDecoder, TopDownMaskedAndOs2Layouts) {
    // The masks come in the order red, green, blue, alpha.
    const std::string argbMasks = words32({0xFF0000, 0xFF00, 0xFF, 0xFF000000});
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::vector<int>> rows;
        int bilevel;
    };
    // Colours used is set to the palette size, so it is 0 for the files without a table.
    const auto bmp = [](uint16_t bits, int32_t width, int32_t height, uint32_t compression, uint32_t infoSize,
                        const std::string& masks, const std::vector<Rgb>& palette,
                        const std::string& pixels) {
        Bmp b{bits,     width,   height, compression, static_cast<uint32_t>(palette.size()),
              infoSize, palette, pixels, masks};
        return b.bytes();
    };
    // For half-transparent red, 0x80FF0000, alpha is 128: red stays 255, while green and blue
    // become 255 * 127 / 255 = 127 over white, so the grey is (19635 + 19050 + 3556) / 255 = 165.
    // In the 5-5-5 case the pixel 0x0010 is blue 16 of 31, about 131, which weighs in as grey 14.
    const std::vector<Case> cases = {
        {"a negative height: the top row comes first",
         bmp(8, 3, -2, 0, 40, "", greyRamp(4), raw({1, 1, 1, 0, 2, 3, 0, 0})),
         {{15, 15, 15}, {25, 35, 5}},
         0},
        {"16 bits without masks: 5-5-5, each channel v x 255 / 31",
         bmp(16, 3, 1, 0, 40, "", {}, raw({0xFF, 0x7F, 0x1F, 0x00, 0x10, 0x00, 0, 0})),
         {{255, 28, 14}},
         0},
        {"16 bits with 5-6-5 masks after the 40-byte header, top-down",
         bmp(16, 2, -2, 3, 40, words32({0xF800, 0x07E0, 0x001F}), {},
             raw({0xE0, 0x07, 0x00, 0xF8, 0xFF, 0xFF, 0, 0})),
         {{150, 77}, {255, 0}},
         0},
        {"32 bits without masks: blue, green, red, and a fourth byte that is not alpha",
         bmp(32, 2, 1, 0, 40, "", {}, raw({0, 0, 255, 0, 255, 255, 255, 7})),
         {{77, 255}},
         0},
        {"32 bits with an alpha mask in a 124-byte header: composited onto white",
         bmp(32, 4, 1, 3, 124, argbMasks, {}, words32({0x00000000, 0xFF000000, 0x80000000, 0x80FF0000})),
         {{255, 0, 127, (77 * 255 + 150 * 127 + 28 * 127) / 255}},
         0},
        {"32 bits with four masks after the 40-byte header (compression 6)",
         bmp(32, 2, 1, 6, 40, argbMasks, {}, words32({0xFFFFFFFF, 0x00123456})),
         {{255, 255}},
         1},
        {"masks of 0: an absent channel is 0",
         bmp(16, 1, 1, 3, 40, words32({0, 0x00FF, 0}), {}, raw({0xFF, 0, 0, 0})),
         {{150}},
         0},
        {"OS/2 1.x, 1 bit: 3-byte colour entries right after the 12-byte header",
         os2Bitmap(1, 3, 2, kBlackWhite, raw({0xA0, 0, 0, 0, 0x60, 0, 0, 0})),
         {{0, 255, 255}, {255, 0, 255}},
         1},
        {"OS/2 1.x, 24 bits", os2Bitmap(24, 1, 1, {}, raw({0, 0, 255, 0})), {{77}}, 0},
        {"OS/2 1.x, 8 bits with fewer entries than 2^bits before the pixels",
         os2Bitmap(8, 3, 1, greyRamp(3), raw({0, 2, 3, 0})),
         {{5, 25, 0}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodesTo(decodeBmp, c.bytes, c.rows, c.bilevel);
    }
}

struct RunCase {
    const char* name;
    uint16_t bits;
    int32_t width, height;
    std::string data;
    std::vector<std::vector<int>> rows;
};

TEST(BmpDecoder, RunLengthData) {
    // A pair with a nonzero first byte is a run; a zero first byte introduces a code. In the first
    // case 2,1 and 2,3 fill the bottom row with 15, 15, 35, 35, and 0,0 ends it. Then 0,3 copies
    // indexes 4, 5, 6 and skips one padding byte, and 0,1 stops, so the final 9,9 is never drawn.
    // Pixels that no code reaches stay 0. An index beyond the table still moves the position:
    // after 2,15 the next pixel lands in column 2.
    const std::vector<RunCase> cases = {
        {"RLE8: runs, end of line, absolute run with its padding byte, end of bitmap",
         8,
         4,
         2,
         raw({2, 1, 2, 3, 0, 0, 0, 3, 4, 5, 6, 0, 0, 1, 9, 9}),
         {{45, 55, 65, 0}, {15, 15, 35, 35}}},
        {"RLE8: a delta moves right and up",
         8,
         4,
         3,
         raw({1, 1, 0, 2, 2, 1, 2, 2, 0, 1}),
         {{0, 0, 0, 0}, {0, 0, 0, 25}, {15, 0, 0, 0}}},
        {"RLE8: a run past the width is cut, the next pair goes on after it",
         8,
         3,
         2,
         raw({5, 1, 1, 2, 0, 0, 1, 3, 0, 1}),
         {{35, 0, 0}, {15, 15, 15}}},
        {"RLE8: a delta above the top row drops everything after it",
         8,
         2,
         2,
         raw({1, 1, 0, 2, 0, 2, 2, 2, 0, 0, 2, 3}),
         {{0, 0}, {15, 0}}},
        {"RLE8: data that end without an end-of-bitmap code keep what was decoded",
         8,
         3,
         2,
         raw({3, 2, 0, 0, 1}),
         {{0, 0, 0}, {25, 25, 25}}},
        {"RLE8: an absolute run cut short by the end of the file",
         8,
         4,
         1,
         raw({0, 4, 1, 2}),
         {{15, 25, 0, 0}}},
        {"RLE8: an index beyond the table changes nothing", 8, 3, 1, raw({2, 15, 1, 9, 0, 1}), {{0, 0, 95}}},
        {"RLE4: runs alternate the nibbles, high first",
         4,
         5,
         1,
         raw({5, 0x12, 0, 1}),
         {{15, 25, 15, 25, 15}}},
        {"RLE4: an odd absolute run uses (n + 1) / 2 bytes, padded to even",
         4,
         5,
         2,
         raw({0, 3, 0x34, 0x50, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 1}),
         {{15, 25, 35, 45, 55}, {35, 45, 55, 0, 0}}},
        {"RLE4: an index beyond the colours used changes nothing", 4, 2, 1, raw({2, 0x1C, 0, 1}), {{15, 0}}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bmp b;
        b.bits = c.bits;
        b.width = c.width;
        b.height = c.height;
        b.compression = c.bits == 8 ? 1 : 2;
        // Ten colours make indexes 10 to 15 invalid even though four bits can express them, so the
        // low nibble of 0x1C leaves its pixel black.
        b.coloursUsed = 10;
        b.palette = greyRamp(10);
        b.pixels = c.data;
        const Decoded d = decodeBytes(decodeBmp, b.bytes());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.leftovers, "");
        EXPECT_EQ(d.samples, flat(c.rows));
    }
}

TEST(BmpDecoder, RefusedFiles) {
    // Starts from a valid 1 by 1, 8-bit file and applies one case's change before the bytes are
    // built, so the offset and size fields follow the change.
    const auto with = [](auto change) {
        Bmp b;
        b.palette = greyRamp(256);
        b.pixels = raw({1, 0, 0, 0});
        change(b);
        return b.bytes();
    };
    // This file is 14 + 40 + 1024 + 4 = 1082 bytes long, and the patched cases depend on that. A
    // header size of 45 ends the table at 14 + 45 + 1024 = 1083, one byte too far, and a pixel
    // offset of 1083 is also past the end.
    const std::string good = with([](Bmp&) {});
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Several cases sit at arithmetic edges. A header size of 0xFFFFFFF0 plus 14 plus 1024 wraps
    // in 32 bits to 1022, which would look like a position inside the file. INT32_MIN has no
    // positive counterpart in 32 bits, and -32001 needs the row limit applied to the magnitude.
    const std::vector<Case> cases = {
        {"no BM signature", "BN" + good.substr(2)},
        {"a header of 53 bytes", good.substr(0, 53)},
        {"0 bits per pixel", with([](Bmp& b) { b.bits = 0; })},
        {"16 bits with run-length compression", with([](Bmp& b) {
             b.bits = 16;
             b.compression = 1;
         })},
        {"32 bits with compression 4", with([](Bmp& b) {
             b.bits = 32;
             b.compression = 4;
         })},
        {"masks cut off by the end of the file", with([](Bmp& b) {
             b.bits = 16;
             b.compression = 3;
             b.palette.clear();
             // Three masks need 12 bytes after the 54 header bytes, and only these 4 are there.
             b.pixels = raw({0, 0xF8, 0xE0, 0x07});
         })},
        {"a top-down run-length bitmap", with([](Bmp& b) {
             b.height = -2;
             b.compression = 1;
         })},
        {"an OS/2 header cut short", raw({'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 1, 0})},
        {"24 bits with run-length compression", with([](Bmp& b) {
             b.bits = 24;
             b.compression = 1;
         })},
        {"a colour table cut short", good.substr(0, 54 + 4 * 255)},
        {"a header size pointing the table past the end", patched32(good, 14, 0xFFFFFFF0u)},
        {"a header size pointing the table just past the end", patched32(good, 14, 45)},
        {"a pixel data offset beyond the end", patched32(good, 10, 1083)},
        {"the most negative height", with([](Bmp& b) { b.height = INT32_MIN; })},
        {"a top-down bitmap 32001 rows high", with([](Bmp& b) { b.height = -32001; })},
        {"width 32001", with([](Bmp& b) { b.width = 32001; })},
        {"height 32001", with([](Bmp& b) { b.height = 32001; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeBytes(decodeBmp, c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_FALSE(d.storeLeft);
        EXPECT_EQ(d.leftovers, "");
        EXPECT_EQ(d.largestAlloc, 0u);  // refused before the raster is asked for
    }
    // The unchanged file must decode, otherwise the refusals above could come from the shared base
    // and not from each case's change.
    EXPECT_TRUE(decodeBytes(decodeBmp, good).ok);
}

// Declared sizes far beyond the data: the raster is what the header declares
// and no more; the decode ends without reading past the data.
TEST(BmpDecoder, HostileSizesEnd) {
    Bmp b;
    b.width = 4000;
    b.height = 3000;
    b.palette = greyRamp(256);
    // Read as plain pixels, these are three samples of grey 75 at the start of the bottom row.
    // Read as run-length data, 7,7 is a run of seven and the last byte has no partner, so column 3
    // is black in the first reading and 75 in the second.
    b.pixels = raw({7, 7, 7});
    for (uint32_t compression : {0u, 1u}) {
        SCOPED_TRACE(compression);
        b.compression = compression;
        TestHost host;
        const Decoded d = decodeOn(host, decodeBmp, b.bytes());
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.leftovers, "");
        // One byte per sample, in a single block. Both sides are multiples of 8, so rounding them
        // up to 8 would not change the product.
        EXPECT_EQ(d.largestAlloc, 4000u * 3000u);
        EXPECT_EQ(d.at(0, 2999), 75);
        EXPECT_EQ(d.at(3, 2999), compression == 0 ? 0 : 75);
    }
    // An empty image decodes to nothing (the pipeline refuses it later).
    b.width = 0;
    // The loop above leaves compression at 1, so it is reset to test an empty image with plain
    // rows.
    b.compression = 0;
    const Decoded empty = decodeBytes(decodeBmp, b.bytes());
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.width, 0u);
    EXPECT_EQ(empty.leftovers, "");
    // Runs that only move: many end-of-line codes and deltas end at the top.
    Bmp runs;
    runs.width = 30000;
    runs.height = 2;
    runs.compression = 1;
    runs.palette = greyRamp(4);
    // Each round skips 255 columns and draws 255, moving 510 to the right without leaving the
    // bottom row. After 58 rounds the position is 29580, which begins another skipped stretch and
    // so stays black. The next run is cut at column 30000, and the remaining rounds lie wholly
    // beyond the width.
    for (int i = 0; i < 1000; ++i) runs.pixels += raw({0, 2, 255, 0, 255, 3});
    const Decoded moved = decodeBytes(decodeBmp, runs.bytes());
    ASSERT_TRUE(moved.ok);
    EXPECT_EQ(moved.at(255, 1), 35);
    EXPECT_EQ(moved.at(29580, 1), 0);
}

TEST(BmpDecoder, EveryHostFaultEndsCleanly) {
    Bmp rle;
    rle.infoSize = 124;
    rle.width = 700;
    rle.height = 3;
    rle.compression = 1;
    rle.palette = greyRamp(256);
    // Each line mixes a run of 200, an absolute run of 4 and an end-of-line code, so faults can
    // strike while any of these is being read. No end-of-bitmap code follows.
    for (int i = 0; i < 3; ++i) rle.pixels += raw({200, 5, 0, 4, 1, 2, 3, 4, 0, 0});
    Bmp rows;
    rows.bits = 24;
    rows.width = 300;
    rows.height = 4;
    // A row of 300 pixels takes 900 bytes, already a multiple of 4, so there is no padding. The
    // value 0x40 gives grey 64, which keeps this image from being bilevel.
    rows.pixels = std::string(4 * 900, '\x40');
    expectEveryFaultEndsCleanly(decodeBmp, rle.bytes());
    expectEveryFaultEndsCleanly(decodeBmp, rows.bytes());
}

}  // namespace
}  // namespace norvo::test
