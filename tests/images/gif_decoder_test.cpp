// The GIF decoder: files from other programs against an independent decoder,
// colour tables, transparency, LZW codes and interlacing on small hand-made
// files, refusals, hostile sizes and every host fault.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "tests/images/decoder_fixture.h"

namespace norvo::test {
namespace {

using Rgb = std::array<uint8_t, 3>;
using Code = std::pair<int, int>;  // value, width in bits

// The minimum code size byte, then the codes packed least significant bit
// first into sub-blocks of at most blockSize bytes, then a size byte of 0
// unless the data are to stop short.
std::string lzwData(int minBits, const std::vector<Code>& codes, bool terminate = true,
                    size_t blockSize = 255) {
    // Codes gather at the low end of acc and leave a byte at a time. For the 3-bit codes 4, 1 and
    // 2, acc is 4 + (1 << 3) + (2 << 6) = 140, so byte 0x8C goes out and one 0 bit waits.
    std::string packed;
    uint32_t acc = 0;
    int n = 0;
    for (const Code& c : codes) {
        // At most 7 bits wait here, so a 9-bit code still fits in acc. A value wider than its
        // stated width would spill into the bits of the next code.
        acc |= static_cast<uint32_t>(c.first) << n;
        n += c.second;
        for (; n >= 8; n -= 8, acc >>= 8) packed += static_cast<char>(acc & 255);
    }
    if (n > 0) packed += static_cast<char>(acc & 255);
    std::string out(1, static_cast<char>(minBits));
    // blockSize has to lie between 1 and 255: 0 would never advance, and the length of a longer
    // chunk would not fit in its size byte. Without codes no sub-block is written.
    for (size_t at = 0; at < packed.size(); at += blockSize) {
        const std::string chunk = packed.substr(at, blockSize);
        out += static_cast<char>(chunk.size());
        out += chunk;
    }
    if (terminate) out += '\0';
    return out;
}

// Codes that send every pixel as its own index: a clear code comes whenever
// the decoder's table would next widen the codes, so they keep m + 1 bits.
std::vector<Code> plainCodes(int minBits, const std::vector<int>& pixels, bool end = true) {
    // With minBits 2 the clear code is 4, the end code 5, the first free entry 6 and limit 8.
    const int clear = 1 << minBits;
    const int k = minBits + 1;
    const int limit = 1 << k;
    std::vector<Code> codes{{clear, k}};
    int next = clear + 2;
    bool previous = false;
    for (int p : pixels) {
        // next follows the entry the decoder will fill. With minBits 2, two pixels fit between
        // clear codes, since next is then 7 and one more entry would bring it to 8; with minBits
        // 4, 14 pixels fit.
        if (previous && next + 1 == limit) {
            codes.push_back({clear, k});
            next = clear + 2;
            previous = false;
        }
        codes.push_back({p, k});
        // The first code after a clear has no predecessor, so the decoder adds no entry for it and
        // next must stay where it is.
        if (previous) ++next;
        previous = true;
    }
    if (end) codes.push_back({clear + 1, k});
    return codes;
}

// A GIF file: header and screen, global table, extensions, one image
// descriptor with its local table and data, then the trailer.
struct Gif {
    uint16_t width = 1, height = 1;
    std::vector<Rgb> global;
    int screenSizeBits = -1;  // the screen's size field; -1: from the global table
    std::string extensions;
    uint16_t left = 0, top = 0;
    uint16_t screenWidth = 0, screenHeight = 0;  // 0: the image's size
    bool interlaced = false;
    std::vector<Rgb> local;
    int imageSizeBits = -1;  // the descriptor's size field; -1: from the local table, or 0
    std::string data;
    std::string tail = "\x3b";

    // The smallest b for which 2 << b holds the entries: 2 gives 0, 3 and 4 give 1, 16 gives 3.
    // The file declares 2 << b entries but bytes() writes just those present, so a table of 3
    // colours needs a fourth as filler.
    static int sizeBits(size_t entries) {
        int b = 0;
        while ((2u << b) < entries) ++b;
        return b;
    }

    std::string bytes() const {
        std::string s = "GIF89a";
        put16le(s, screenWidth ? screenWidth : width);
        put16le(s, screenHeight ? screenHeight : height);
        const int gBits = screenSizeBits >= 0 ? screenSizeBits : sizeBits(global.size());
        // The size bits are written even when there is no table and flag 0x80 is clear; the cases
        // without a table declare N through them.
        s += static_cast<char>((global.empty() ? 0 : 0x80) | gBits);
        s += std::string(2, '\0');
        for (const Rgb& c : global) s += std::string{char(c[0]), char(c[1]), char(c[2])};
        s += extensions;
        s += '\x2c';
        put16le(s, left);
        put16le(s, top);
        put16le(s, width);
        put16le(s, height);
        const int lBits = imageSizeBits >= 0 ? imageSizeBits : local.empty() ? 0 : sizeBits(local.size());
        s += static_cast<char>((local.empty() ? 0 : 0x80) | (interlaced ? 0x40 : 0) | lBits);
        for (const Rgb& c : local) s += std::string{char(c[0]), char(c[1]), char(c[2])};
        return s + data + tail;
    }
};

// A graphic control extension.
std::string gce(bool transparentFlag, int index) {
    // The bytes are introducer, label, size 4, flags, two bytes of delay, the index and the
    // closing size 0. Bit 0 of the flags says whether the index counts as transparent.
    return std::string("\x21\xF9\x04", 3) + static_cast<char>(transparentFlag ? 1 : 0) +
           std::string(2, '\0') + static_cast<char>(index) + std::string(1, '\0');
}

// Entry i is grey 10 i + 5.
std::vector<Rgb> greys(size_t n) {
    std::vector<Rgb> p;
    for (size_t i = 0; i < n; ++i) {
        // The tests use at most 16 entries, so the values run from 5 to 155. A pixel drawn from
        // the table therefore differs from both untouched black (0) and transparent white (255).
        const uint8_t v = static_cast<uint8_t>(10 * i + 5);
        p.push_back(Rgb{v, v, v});
    }
    return p;
}

const std::vector<Rgb> kBlackWhite = {Rgb{0, 0, 0}, Rgb{255, 255, 255}};

// A width x height image of the pixels, sent plainly.
Gif image(uint16_t width, uint16_t height, std::vector<Rgb> global, const std::vector<int>& pixels,
          int minBits = 2) {
    Gif g;
    g.width = width;
    g.height = height;
    g.global = std::move(global);
    // minBits decides which indexes can be sent, whatever the table holds: with 2, the indexes 2
    // and 3 can be sent against the two colours of kBlackWhite.
    g.data = lzwData(minBits, plainCodes(minBits, pixels));
    return g;
}

TEST(GifDecoder, AgreesWithAnIndependentDecoderOnFilesFromOtherTools) {
    expectReferenceAgreement(decodeGif, ".gif", 50);
}

struct ColourCase {
    const char* name;
    Gif file;
    std::vector<std::vector<int>> rows;
    // 1 in the cases that show just 0 and 255, 0 in those that show a grey.
    int bilevel;
};

TEST(GifDecoder, ColourTablesAndTransparency) {
    const auto with = [](Gif g, auto change) {
        change(g);
        return g;
    };
    const Gif bw = image(3, 1, kBlackWhite, {0, 1, 0});
    const Gif four = image(4, 1, greys(4), {0, 1, 2, 3});
    const std::vector<ColourCase> cases = {
        {"black and white stays bilevel", bw, {{0, 255, 0}}, 1},
        {"one grey pixel clears bilevel",
         image(3, 1, {Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{128, 128, 128}, Rgb{0, 0, 0}}, {0, 2, 1}),
         {{0, 128, 255}},
         0},
        {"colours become (77 r + 150 g + 28 b) / 255",
         image(3, 1, {Rgb{255, 0, 0}, Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{1, 2, 3}}, {0, 1, 2}),
         {{77, 150, 28}},
         0},
        {"a transparent black entry shows white",
         with(bw, [](Gif& g) { g.extensions = gce(true, 0); }),
         {{255, 255, 255}},
         1},
        {"a transparent index beyond the table is ignored",
         with(image(2, 1, greys(16), {3, 15}, 4), [](Gif& g) { g.extensions = gce(true, 200); }),
         {{35, 155}},
         0},
        {"a later graphic control without transparency keeps the earlier index",
         with(four, [](Gif& g) { g.extensions = gce(true, 2) + gce(false, 3); }),
         {{5, 15, 255, 35}},
         0},
        {"other extensions and graphic controls of another size are skipped",
         with(four,
              [](Gif& g) {
                  // Lengths are given because the literals hold NUL bytes. Text is split from the
                  // size byte before it, since a hex escape would take in a following a to e as
                  // further digits. The graphic control of size 5 names index 1 as transparent,
                  // yet index 1 must still show 15.
                  g.extensions = std::string(
                                     "\x21\xFE\x03"
                                     "abc\x02"
                                     "de\x00",
                                     10) +
                                 std::string("\x21\xF9\x05\x01\x00\x00\x01\x00\x00", 9) +
                                 std::string(
                                     "\x21\xFF\x0B"
                                     "NETSCAPE2.0\x03\x01\x00\x00\x00",
                                     19);
              }),
         {{5, 15, 25, 35}},
         0},
        {"a local table replaces the global one, with its own size",
         with(four,
              [](Gif& g) {
                  // The global greys would give 5, 15, 25, 35. The local table has two entries, so
                  // indexes 0 and 1 show 0 and 255, while 2 and 3 lie beyond it and stay black.
                  g.global = greys(16);
                  g.local = kBlackWhite;
              }),
         {{0, 255, 0, 0}},
         1},
        {"an index beyond the table changes nothing",
         image(4, 1, kBlackWhite, {1, 2, 3, 1}),
         {{255, 0, 0, 255}},
         1},
        {"no table: index i shows i x 255 / (N - 1), N as the screen declares",
         with(four,
              [](Gif& g) {
                  g.global.clear();
                  // N is 2 << 1 = 4, so neighbouring indexes are 255 / 3 = 85 apart.
                  g.screenSizeBits = 1;
              }),
         {{0, 85, 170, 255}},
         0},
        {"no table: N as the image descriptor declares when it does",
         with(image(4, 1, {}, {0, 1, 6, 7}, 3),
              [](Gif& g) {
                  // The screen declares 2 entries, the descriptor 2 << 2 = 8, and the descriptor
                  // wins. Index 1 shows 255 / 7 = 36 and index 6 shows 1530 / 7 = 218, both
                  // rounded down.
                  g.screenSizeBits = 0;
                  g.imageSizeBits = 2;
              }),
         {{0, 36, 218, 255}},
         0},
        {"no table: an index at or beyond N changes nothing, the transparent one shows white",
         with(image(4, 1, {}, {5, 1, 0, 2}, 3),
              [](Gif& g) {
                  g.screenSizeBits = 1;
                  g.extensions = gce(true, 0);
              }),
         {{0, 85, 255, 170}},
         0},
        {"the image's place on a larger screen is ignored",
         with(four,
              [](Gif& g) {
                  g.left = 7;
                  g.top = 3;
                  g.screenWidth = 40;
                  g.screenHeight = 30;
              }),
         {{5, 15, 25, 35}},
         0},
        {"only the first image counts",
         with(bw, [](Gif& g) { g.tail = std::string("\x2c\0\0\0\0\x03\0\x01\0\0", 10) + g.data + "\x3b"; }),
         {{0, 255, 0}},
         1},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodesTo(decodeGif, c.file.bytes(), c.rows, c.bilevel);
    }
}

struct CodeCase {
    const char* name;
    uint16_t width, height;
    std::string data;
    std::vector<int> pixels;  // expected indexes, row by row; -1 for a pixel that stays black
};

TEST(GifDecoder, LzwCodes) {
    std::vector<int> twelve(12);
    for (int i = 0; i < 12; ++i) twelve[i] = i % 4;
    std::vector<Code> half = plainCodes(2, twelve, false);
    // Eight codes of 3 bits end on a byte boundary, so no padding bits can pass for a ninth code.
    // Five of the eight are pixels.
    half.resize(8);  // three whole bytes: clear, 0, 1, clear, 2, 3, clear, 0
    // In the first case 1 and 2 are drawn and entry 6 becomes 1 2. Code 6 draws 1 2 and makes
    // entry 7 = 2 1; the next free entry is now 8, so codes widen to 4 bits. Code 8 is that free
    // entry: the previous string and its first index, 1 2 1.
    const std::vector<CodeCase> cases = {
        {"entries and the code of the next free entry (KwKwK); codes widen at 2^k",
         7,
         1,
         lzwData(2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {8, 4}, {5, 4}}),
         {1, 2, 1, 2, 1, 2, 1}},
        {"a code above the next free entry ends the data",
         3,
         1,
         lzwData(2, {{4, 3}, {1, 3}, {7, 3}, {2, 3}}),
         {1, -1, -1}},
        {"the next free entry with no previous code ends the data",
         2,
         1,
         lzwData(2, {{4, 3}, {3, 3}, {4, 3}, {6, 3}, {1, 3}}),
         {3, -1}},
        {"a clear code resets the table and the width",
         5,
         1,
         lzwData(2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {4, 4}, {3, 3}, {5, 3}}),
         {1, 2, 1, 2, 3}},
        {"sub-blocks of one byte", 4, 3, lzwData(2, plainCodes(2, twelve), true, 1), twelve},
        {"data that stop halfway leave the lower half black",
         4,
         3,
         lzwData(2, half, false),
         {0, 1, 2, 3, 0, -1, -1, -1, -1, -1, -1, -1}},
        {"a size byte of 0 ends the codes",
         4,
         1,
         lzwData(3, {{8, 4}, {1, 4}, {2, 4}, {3, 4}}) + "\x01\xFF",
         {1, 2, 3, -1}},
        {"pixels after the last row are ignored", 2, 1, lzwData(2, plainCodes(2, {1, 2, 3, 3, 3})), {1, 2}},
        {"an empty image", 0, 0, lzwData(2, plainCodes(2, {1, 2})), {}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Gif g;
        g.width = c.width;
        g.height = c.height;
        g.global = greys(4);
        g.data = c.data;
        g.tail.clear();  // the data end the file
        const Decoded d = decodeBytes(decodeGif, g.bytes());
        // Bad or short LZW data is no refusal: the decode must succeed and keep the pixels drawn
        // so far.
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.leftovers, "");
        ASSERT_EQ(d.width, c.width);
        ASSERT_EQ(d.height, c.height);
        std::vector<uint8_t> expected;
        for (int p : c.pixels) expected.push_back(static_cast<uint8_t>(p < 0 ? 0 : 10 * p + 5));
        EXPECT_EQ(d.samples, expected);
    }
}

// A one-column interlaced image whose pixel k is index k: row y shows the
// index of the pixel that was sent for it.
TEST(GifDecoder, InterlacedRowsComeInFourPasses) {
    struct Case {
        uint16_t height;
        std::vector<int> sentRowOrder;
    };
    // The passes take rows 0, 8, ..., then 4, 12, ..., then 2, 6, ..., then the odd rows. Height
    // 10 gives 0 8, then 4, then 2 6, then 1 3 5 7 9. At heights 2 and 1 some passes start below
    // the image and must be skipped.
    const std::vector<Case> cases = {
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {5, {0, 4, 2, 1, 3}},
        {2, {0, 1}},
        {1, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        std::vector<int> pixels;
        for (int k = 0; k < c.height; ++k) pixels.push_back(k);
        Gif g = image(1, c.height, greys(16), pixels, 4);
        g.interlaced = true;
        const Decoded d = decodeBytes(decodeGif, g.bytes());
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.height, c.height);
        for (int k = 0; k < c.height; ++k) EXPECT_EQ(d.at(0, c.sentRowOrder[k]), 10 * k + 5) << "pixel " << k;
    }
}

TEST(GifDecoder, RefusedFiles) {
    const Gif good = image(4, 2, greys(4), {0, 1, 2, 3, 3, 2, 1, 0});
    const std::string bytes = good.bytes();
    const auto with = [&good](auto change) {
        Gif g = good;
        change(g);
        return g.bytes();
    };
    // Signature and screen take 6 + 7 bytes and four colours 12, so the image descriptor starts at
    // 25. It has 10 bytes with its separator: + 9 cuts off its last byte, and + 10 + 11 the last
    // byte of a 12-byte local table.
    const size_t descriptorAt = 13 + 12;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"no GIF signature", "GIT" + bytes.substr(3)},
        {"a header of 12 bytes", bytes.substr(0, 12)},
        {"a global table cut short", bytes.substr(0, 13 + 11)},
        {"the end of the file before an image", bytes.substr(0, 13 + 12)},
        {"the end of the file inside an extension", with([](Gif& g) {
                                                        // The extension starts at byte 25, so a cut at 30
                                                        // keeps a sub-block that promises 5 bytes and has 2.
                                                        g.extensions =
                                                            "\x21\xFE\x05"
                                                            "ab";
                                                    }).substr(0, 30)},
        {"the trailer before an image", with([](Gif& g) { g.extensions = "\x3b"; })},
        {"another byte before an image", with([](Gif& g) { g.extensions = std::string(1, '\0'); })},
        {"an image descriptor cut short", bytes.substr(0, descriptorAt + 9)},
        {"a local table cut short",
         with([](Gif& g) { g.local = greys(4); }).substr(0, descriptorAt + 10 + 11)},
        {"width 32001", with([](Gif& g) { g.width = 32001; })},
        {"height 65535", with([](Gif& g) { g.height = 65535; })},
        {"minimum code size 1", with([](Gif& g) { g.data[0] = 1; })},
        {"minimum code size 9", with([](Gif& g) { g.data[0] = 9; })},
        {"no image data at all", with([](Gif& g) {
             // The tail has to go too, or the trailer would stand where the minimum code size is
             // expected.
             g.data.clear();
             g.tail.clear();
         })},
        {"an interlaced image whose pixels go on after the fourth pass", with([](Gif& g) {
             // Nine pixels for 4 x 2. Interlacing makes the ninth a reason to refuse; in LzwCodes,
             // surplus pixels of a plain image are ignored.
             g.interlaced = true;
             g.data = lzwData(2, plainCodes(2, {0, 1, 2, 3, 3, 2, 1, 0, 1}));
         })},
        {"an empty interlaced image with pixels", with([](Gif& g) {
             // The eight pixels stay in the data. LzwCodes expects the same empty size to be
             // accepted without interlacing.
             g.width = 0;
             g.height = 0;
             g.interlaced = true;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeBytes(decodeGif, c.bytes);
        EXPECT_FALSE(d.ok);
        EXPECT_FALSE(d.storeLeft);
        EXPECT_EQ(d.leftovers, "");
        EXPECT_LE(d.largestAlloc, sizeof(RasterStore));  // at most the store of a 4 x 2 raster
    }
    // The unchanged file decodes, so each refusal above is due to its change.
    EXPECT_TRUE(decodeBytes(decodeGif, bytes).ok);
}

// A declared size far beyond the data: the raster is what the descriptor
// declares, and the decode ends when the data do.
TEST(GifDecoder, HostileSizesEnd) {
    Gif g = image(4000, 3000, kBlackWhite, {1, 1, 1});
    const Decoded d = decodeBytes(decodeGif, g.bytes());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.leftovers, "");
    // One byte per sample, 12,000,000 in all, although just three pixels are sent.
    EXPECT_EQ(d.largestAlloc, 4000u * 3000u);
    EXPECT_EQ(d.at(2, 0), 255);
    EXPECT_EQ(d.at(3, 0), 0);
    // Nothing but clear codes, then codes beyond the table.
    std::vector<Code> codes(5000, Code{256, 9});
    // With a minimum code size of 8, 256 clears, 257 ends and 258 is the first free entry, so 300
    // lies beyond the table. The clear codes before it draw nothing, though they fill many
    // sub-blocks.
    codes.push_back({300, 9});
    g = image(64, 64, greys(4), {});
    g.data = lzwData(8, codes);
    const Decoded cleared = decodeBytes(decodeGif, g.bytes());
    EXPECT_TRUE(cleared.ok);
    EXPECT_EQ(cleared.leftovers, "");
}

TEST(GifDecoder, EveryHostFaultEndsCleanly) {
    std::vector<int> pixels;
    // 7 and 16 share no factor, so 16 pixels in a row use all 16 indexes.
    for (int i = 0; i < 40 * 30; ++i) pixels.push_back((i * 7) % 16);
    Gif g = image(40, 30, greys(4), pixels, 4);
    // Indexes go up to 15, which the four global entries do not cover. With both tables, two
    // extensions and interlacing in one file, faults can fall in each of these stages.
    g.local = greys(16);
    g.interlaced = true;
    g.extensions = std::string(
                       "\x21\xFE\x03"
                       "abc\x00",
                       7) +
                   gce(true, 3);
    expectEveryFaultEndsCleanly(decodeGif, g.bytes());
}

}  // namespace
}  // namespace norvo::test
