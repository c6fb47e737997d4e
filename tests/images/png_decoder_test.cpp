// The PNG decoder: files from other programs in every colour type, depth and
// interlacing against an independent decoder, transparency on white, files
// cut short or damaged, hostile sizes and every host fault.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/images/decoder_fixture.h"

namespace norvo::test {
namespace {

TEST(PngDecoder, AgreesWithAnIndependentDecoderOnFilesFromOtherTools) {
    expectReferenceAgreement(decodePng, ".png", 130, true);
}

// Most significant byte first, the order PNG uses for its integers: 0x01020304 becomes the bytes
// 01 02 03 04.
void put32be(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 255);
}

// The declared length replaces only the length field, so a chunk can claim far more data than it
// carries; the default 0xFFFFFFFF means the real size. A chunk is its data plus 12 bytes: length,
// type and CRC.
std::string chunk(const char* type, const std::string& data, uint32_t declared = 0xFFFFFFFFu) {
    std::string s;
    put32be(s, declared != 0xFFFFFFFFu ? declared : static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length field, so a chunk with a false
    // length still has a CRC that matches its bytes.
    const std::string body = std::string(type, 4) + data;
    s += body;
    put32be(s, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return s;
}

// Values go in unchecked, so that refused sizes, depths and colour types can be written too. The
// data is 13 bytes and the whole chunk 25, which the offsets in BrokenAndHostileFiles rely on.
std::string ihdr(uint32_t width, uint32_t height, int depth, int colourType, int interlace = 0) {
    std::string d;
    put32be(d, width);
    put32be(d, height);
    d += static_cast<char>(depth);
    d += static_cast<char>(colourType);
    // Compression method and filter method, both 0, the only values the PNG standard defines.
    d += std::string(2, '\0');
    d += static_cast<char>(interlace);
    return chunk("IHDR", d);
}

std::string deflated(const std::string& raw) {
    // n goes into compress as the room available and comes back as the length written, hence the
    // resize afterwards.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    out.resize(n);
    return out;
}

const std::string kSignature("\x89PNG\r\n\x1A\n", 8);

// A non-interlaced PNG from its rows (each row's bytes without the filter
// byte, filter 0 is added), with chunks placed before the image data.
std::string png(uint32_t width, uint32_t height, int depth, int colourType,
                const std::vector<std::string>& rows, const std::string& before = "") {
    // The number of rows is not held against the height: cases with missing rows pass fewer than
    // they declare.
    std::string raw;
    for (const std::string& r : rows) raw += '\0' + r;
    // The extra chunks stand between IHDR and IDAT, where PLTE and tRNS have to be, PLTE first.
    return kSignature + ihdr(width, height, depth, colourType) + before + chunk("IDAT", deflated(raw)) +
           chunk("IEND", "");
}

// Red, green and blue in turn, three values to an entry.
std::string plte(std::initializer_list<int> rgb) {
    std::string s;
    for (int v : rgb) s += static_cast<char>(v);
    return chunk("PLTE", s);
}

std::string raw(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

TEST(PngDecoder, ColourTypesTransparencyAndAlphaOnWhite) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::vector<int>> rows;
        int bilevel;
    };
    // Packed pixels start at the high bits: 0xA0 is 101 and then padding, giving 255, 0, 255; 0x1B
    // is 00 01 10 11, giving 0, 85, 170, 255. Black at alpha 128 lets 255 - 128 = 127 of the white
    // through. A palette entry past the end of tRNS is opaque, so entry 2, pure green, shows as
    // 150. The grey tRNS colour is a 16-bit value even at depth 8, hence the bytes 0, 7.
    const std::vector<Case> cases = {
        {"1-bit grey: black and white stays bilevel", png(3, 1, 1, 0, {raw({0xA0})}), {{255, 0, 255}}, 1},
        {"2-bit grey: v x 85", png(4, 1, 2, 0, {raw({0x1B})}), {{0, 85, 170, 255}}, 0},
        {"16-bit grey: the high byte", png(2, 1, 16, 0, {raw({0x12, 0xFF, 0xFF, 0x00})}), {{0x12, 0xFF}}, 0},
        {"RGB: the grey formula", png(2, 1, 8, 2, {raw({255, 0, 0, 0, 0, 255})}), {{77, 28}}, 0},
        {"grey with alpha: 0 is white, 128 half way",
         png(3, 1, 8, 4, {raw({0, 0, 0, 128, 0, 255})}),
         {{255, 127, 0}},
         0},
        {"RGBA 16 bits: high bytes, composited",
         png(1, 1, 16, 6, {raw({0, 0, 0, 0, 0, 0, 0x80, 0x00})}),
         {{127}},
         0},
        {"palette with tRNS: entry 1 transparent",
         png(3, 1, 8, 3, {raw({0, 1, 2})},
             plte({0, 0, 0, 10, 20, 30, 0, 255, 0}) + chunk("tRNS", raw({255, 0}))),
         {{0, 255, 150}},
         0},
        {"grey with a tRNS colour: that value shows white",
         png(2, 1, 8, 0, {raw({7, 8})}, chunk("tRNS", raw({0, 7}))),
         {{255, 8}},
         0},
        {"rows the data lack stay black, and so does the last one given (libspng hands out a row once "
         "the data reach past it)",
         png(2, 4, 8, 0, {raw({9, 9}), raw({8, 8}), raw({7, 7})}),
         {{9, 9}, {8, 8}, {0, 0}, {0, 0}},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDecodesTo(decodePng, c.bytes, c.rows, c.bilevel);
    }
}

// An interlaced image places each pass's pixels at their columns and rows.
TEST(PngDecoder, Adam7PassesLandWhereTheyBelong) {
    // 9 x 9 grey, pixel (x, y) = 10 y + x: the seven passes' rows, each
    // with its own filter byte.
    const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};  // x, y
    // The first pass, for example, takes columns 0 and 8 of rows 0 and 8: the values 0, 8 and 80,
    // 88.
    const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    std::string rawData;
    for (int p = 0; p < 7; ++p) {
        for (int y = start[p][1]; y < 9; y += step[p][1]) {
            std::string row;
            // The largest value is 88, which fits a byte, and no two pixels share one, so a pixel
            // put in the wrong place shows. A pass without columns would have no filter byte
            // either, though at 9 x 9 each pass has some.
            for (int x = start[p][0]; x < 9; x += step[p][0]) row += static_cast<char>(10 * y + x);
            if (!row.empty()) rawData += '\0' + row;
        }
    }
    const std::string file =
        kSignature + ihdr(9, 9, 8, 0, 1) + chunk("IDAT", deflated(rawData)) + chunk("IEND", "");
    std::vector<std::vector<int>> rows(9, std::vector<int>(9));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) rows[y][x] = 10 * y + x;
    expectDecodesTo(decodePng, file, rows, 0);
    expectEveryFaultEndsCleanly(decodePng, file);
}

// Works on its own copy, so the file passed in stays intact for the next case; the offset must lie
// inside it.
std::string withByte(std::string s, size_t at, char v) {
    s[at] = v;
    return s;
}

// What is refused (false, nothing left, no block beyond the library's own
// small ones asked for) and what ends an image early (true, the rest black).
TEST(PngDecoder, BrokenAndHostileFiles) {
    const std::string good = png(4, 2, 8, 0, {raw({1, 2, 3, 4}), raw({5, 6, 7, 8})});
    // Signature plus IHDR chunk: 33 bytes. The IHDR's CRC is its last four, from offset 29.
    const size_t idatAt = 8 + 25;
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
    };
    // Offsets from the end count back over the 12-byte IEND: size - 13 is the last byte of the
    // IDAT's CRC, and cutting 20 bytes also takes that CRC and the last four bytes of compressed
    // data.
    const std::vector<Case> cases = {
        {"no signature", withByte(good, 1, 'Q'), false},
        {"an IHDR whose CRC does not match", withByte(good, 29, 0), false},
        {"width 32001", kSignature + ihdr(32001, 1, 8, 0) + good.substr(idatAt), false},
        {"height 65536", kSignature + ihdr(1, 65536, 8, 0) + good.substr(idatAt), false},
        {"width 2^31", kSignature + ihdr(0x80000000u, 1, 8, 0) + good.substr(idatAt), false},
        {"bit depth 3", kSignature + ihdr(4, 2, 3, 0) + good.substr(idatAt), false},
        {"16-bit palette", kSignature + ihdr(4, 2, 16, 3) + good.substr(idatAt), false},
        {"a palette image without PLTE", png(2, 1, 8, 3, {raw({0, 1})}), false},
        {"a text chunk declaring 2 GB", kSignature + ihdr(4, 2, 8, 0) + chunk("zTXt", "k", 0x7FFFFFF0u),
         false},
        {"a file cut after IHDR", good.substr(0, idatAt), false},
        {"a file cut inside its only piece of image data", good.substr(0, good.size() - 20), false},
        {"image data whose CRC does not match", withByte(good, good.size() - 13, 0x55), true},
        {"32000 x 8 declared, one row given", png(32000, 8, 8, 0, {std::string(32000, 'x')}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeBytes(decodePng, c.bytes);
        EXPECT_EQ(d.ok, c.ok);
        EXPECT_FALSE(d.storeLeft);
        EXPECT_EQ(d.leftovers, "");
        if (!c.ok) {
            // A refused file must fail before its declared size turns into a large block, such as
            // the 2 GB of the text chunk.
            EXPECT_LT(d.largestAlloc, 1u << 20);
        }
    }
    // A file cut in the middle of its image data keeps the rows before the
    // cut: libspng reads the data in pieces of 8 KB, and each piece that
    // is there in full is decoded.
    std::vector<std::string> rows;
    // Noise hardly compresses, so the 40,100 raw bytes stay near 40 KB and half the file still
    // holds two full 8 KB pieces. Regular rows could shrink into a single piece, and the cut file
    // would then be refused as in the case above.
    uint32_t noise = 1;
    for (int y = 0; y < 100; ++y) {
        std::string r;
        for (int x = 0; x < 400; ++x) r += static_cast<char>((noise = noise * 1103515245u + 12345u) >> 24);
        rows.push_back(r);
    }
    const std::string whole = png(400, 100, 8, 0, rows);
    const Decoded cut = decodeBytes(decodePng, whole.substr(0, whole.size() / 2));
    ASSERT_TRUE(cut.ok);
    EXPECT_EQ(cut.leftovers, "");
    ASSERT_EQ(cut.height, 100u);
    // Two pieces reach roughly 40 rows of 401 bytes, so row 0 is surely there and row 99 surely is
    // not.
    for (int x = 0; x < 400; ++x) ASSERT_EQ(cut.at(x, 0), static_cast<uint8_t>(rows[0][x]));
    for (int x = 0; x < 400; ++x) ASSERT_EQ(cut.at(x, 99), 0);
}

TEST(PngDecoder, EveryHostFaultEndsCleanly) {
    std::vector<std::string> rows;
    for (int y = 0; y < 40; ++y) {
        std::string r;
        for (int x = 0; x < 300; ++x) r += static_cast<char>(x * y);
        rows.push_back(r);
    }
    // Each 300-byte row is 100 RGB pixels. The explicit length 13 keeps the zero byte between the
    // keyword and its text, where a plain literal would end.
    expectEveryFaultEndsCleanly(decodePng,
                                png(100, 40, 8, 2, rows, chunk("tEXt", std::string("Title\0Hostile", 13))));
}

}  // namespace
}  // namespace norvo::test
