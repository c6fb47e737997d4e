// Recognising image files, fitting a raster and packing it into a bitmap.
#include "engine/images/image_bitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/images/image_format.h"
#include "tests/images/raster_fixture.h"
#include "tests/support/fault_sweep.h"

namespace norvo::test {
namespace {

using Grid = std::vector<std::vector<int32_t>>;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps c >> 4 between 0 and 15; a negative char would index before the digits.
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(DetectImageFormat, DecidesOnTheFirstSixteenBytes) {
    // Padded cases are longer than 16 bytes, so their length cannot be what decides them. Just the
    // 15-byte, 16-byte and empty cases go without it.
    const std::string pad(16, 'x');
    // 0: not an image.
    constexpr ImageFormat NoImage = static_cast<ImageFormat>(0);
    struct Case {
        const char* what;
        std::string bytes;
        ImageFormat format;
    };
    // The JPEG cases turn on the fourth byte: DB, E0, E1 and FE count as markers, while 00, BF and
    // FF do not. What follows does not matter, so JFIFX passes on its E0.
    const Case cases[] = {
        {"bitmap", "BM" + pad, BitmapImage},
        {"GIF89a", "GIF89a" + pad, GifImage},
        {"GIF of any version", "GIF00z" + pad, GifImage},
        {"JFIF", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01", 13) + pad, JpegImage},
        {"Exif JPEG",
         std::string("\xFF\xD8\xFF\xE1\x00\x10"
                     "Exif\x00\x00",
                     12) +
             pad,
         JpegImage},
        {"JPEG starting with its tables", std::string("\xFF\xD8\xFF\xDB\x00\x43\x00", 7) + pad, JpegImage},
        {"JPEG with a comment first",
         std::string("\xFF\xD8\xFF\xFE\x00\x04"
                     "ab",
                     8) +
             pad,
         JpegImage},
        {"FF D8 FF then a fill byte", std::string("\xFF\xD8\xFF\xFF\xE0", 5) + pad, NoImage},
        {"FF D8 FF then no marker", std::string("\xFF\xD8\xFF\x00", 4) + pad, NoImage},
        {"FF D8 FF then a byte below C0", std::string("\xFF\xD8\xFF\xBF", 4) + pad, NoImage},
        {"PNG", std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + pad, PngImage},
        {"PNG signature without its line ends", std::string("\x89PNG\n\r\x1A\n", 8) + pad, NoImage},
        {"JFIF not NUL-ended: still a marker after FF D8 FF",
         std::string("\xFF\xD8\xFF\xE0\x00\x10JFIFX\x01\x01", 13) + pad, JpegImage},
        {"bitmap of 15 bytes", "BM" + std::string(13, 0), NoImage},
        {"bitmap of 16 bytes", "BM" + std::string(14, 0), BitmapImage},
        {"empty", "", NoImage},
        {"lower-case bm", "bm" + pad, NoImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost host;
        host.setFile("f", c.bytes);
        const HostCallbacks* cb = host.callbacks();
        FileHandle h = cb->open(cb->userData, "f", 0);
        cb->seek(cb->userData, h, 5, 0);  // detection reads from 0 wherever the file stands
        ImageFormat format = NoImage;
        EXPECT_EQ(detectImageFormat(cb, h, &format), c.format == NoImage ? Probe::No : Probe::Yes);
        EXPECT_EQ(format, c.format);
        cb->close(cb->userData, h);
    }
    for (int seekOrRead : {0, 1}) {
        TestHost host;
        host.setFile("f", "BM" + pad);
        const HostCallbacks* cb = host.callbacks();
        FileHandle h = cb->open(cb->userData, "f", 0);
        (seekOrRead ? host.failRead : host.failSeek) = 1;
        // A host failure has its own result, so that a caller can tell an unreadable file from an
        // unknown format.
        EXPECT_EQ(detectImageFormat(cb, h), Probe::HostError);
        cb->close(cb->userData, h);
    }
}

// The width counts only while scale is on: 300 x 200 with scale 0 and width 156 stays 300 wide.
ConversionOptions widthOption(int32_t scale, uint16_t width) {
    ConversionOptions o;
    o.scaleImages = scale;
    o.maxImageWidth = width;
    return o;
}

TEST(FitImage, WidthFollowsTheOptionAndTheMemoryBudget) {
    struct Case {
        uint32_t w, h;
        int32_t scale;
        uint16_t option;
        uint32_t fitted;
    };
    // A row takes 2 bytes per 16 pixels begun. At width 16 k that is 2 k bytes over 16 k h / w
    // rows, and keeping the product within 64000 means k x k <= 2000 w / h. So e is 2000 w / h
    // rounded down, k its square root rounded down, and the width 16 k: 4000 x 3000 gives 2666, 51
    // and 816. An image already within the budget keeps its width, even when that is no multiple
    // of 16.
    const Case cases[] = {
        {32000, 32000, 0, 156, 704},                             // e = 2000, k = 44
        {300, 200, 1, 156, 156},     {300, 200, 0, 156, 300},    // no width option: 38 x 200 bytes fit
        {300, 200, 1, 0, 300},                                   // -Is0 is no limit
        {300, 200, 1, 65535, 300},   {4000, 3000, 0, 156, 816},  // e = 2666, k = 51
        {4000, 3000, 1, 156, 156},   {4000, 3000, 1, 900, 816},  // the option never raises the budget's width
        {4000, 3000, 1, 500, 500},   {8100, 8000, 0, 156, 720},  // e = 2025 = 45 x 45
        {8099, 8000, 0, 156, 704},                               // e = 2024: k = 44
        {512, 1000, 0, 156, 512},                                // 64 x 1000 = 64000: within the budget
        {513, 1000, 0, 156, 512},                                // 66 x 1000: e = 1026, k = 32
        {1, 32000, 0, 156, 1},       {17, 32000, 0, 156, 16},    // e = 1
        {100, 32000, 0, 156, 32},                                // e = 6, k = 2
        {600, 32000, 1, 156, 96},                                // budget 16 x 6 below the option
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " option " + std::to_string(c.option));
        EXPECT_EQ(fittedWidth(widthOption(c.scale, c.option), c.w, c.h), c.fitted);
    }
}

TEST(FitImage, RefusesEmptyRastersAndLeavesTwoLevels) {
    RasterFixture f(false);
    ConversionOptions all = widthOption(1, 156);
    all.improveContrast = all.ditherImages = 1;
    // createRaster accepts a side of 0, so the refusal has to come from fitImage. The raster must
    // be released all the same.
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 5}, {5, 0}}) {
        Raster r;
        ASSERT_TRUE(createRaster(&f.ws, &r, size.first, size.second));
        EXPECT_FALSE(fitImage(all, &r));
        releaseRaster(&r);
    }

    // 300 x 200 of middle grey: scaled to 156 x 104 and dithered.
    Raster r = f.make(Grid(200, std::vector<int32_t>(300, 150)));
    ASSERT_TRUE(fitImage(all, &r));
    EXPECT_EQ(r.width, 156u);
    EXPECT_EQ(r.height, 104u);
    int black = 0, grey = 0;
    for (const auto& row : f.read(&r))
        for (int32_t v : row) {
            black += v == 0;
            grey += v != 0 && v != 255;
        }
    // Of the 156 x 104 = 16224 samples more than 1622 must be black, and the closing threshold may
    // leave no value between 0 and 255.
    EXPECT_GT(black, 156 * 104 / 10);
    EXPECT_EQ(grey, 0);
    releaseRaster(&r);
}

TEST(FitImage, ContrastAndDitheringSkipBilevelImages) {
    ConversionOptions all = widthOption(1, 4);
    all.improveContrast = all.ditherImages = 1;
    // 8 x 2 of alternating black and white columns, halved: every output is
    // 127.5 rounded up. A bilevel source is thresholded (all white); grey
    // input is dithered (some black).
    Grid stripes(2, std::vector<int32_t>(8));
    for (auto& row : stripes)
        for (size_t x = 0; x < row.size(); ++x) row[x] = x % 2 ? 255 : 0;
    for (int32_t bilevel : {1, 0}) {
        RasterFixture f(false);
        Raster r = f.make(stripes);
        // Both rounds use the same samples and options, so a difference in the output comes from
        // this flag.
        r.bilevel = bilevel;
        ASSERT_TRUE(fitImage(all, &r));
        const Grid out = f.read(&r);
        int black = 0;
        for (const auto& row : out)
            for (int32_t v : row) black += v == 0;
        // In the bilevel round 128 falls on the white side of the threshold. In the other,
        // contrast first takes 128 down to 89, the value ContrastAndQuantisation expects, so some
        // black must appear.
        if (bilevel)
            EXPECT_EQ(out, Grid(1, std::vector<int32_t>(4, 255)));
        else
            EXPECT_GT(black, 0);
        releaseRaster(&r);
    }
    // Without any option only the threshold runs.
    RasterFixture f(false);
    // The width stays 5 because scaling is off. 127 is the highest value that turns black and 128
    // the lowest that turns white.
    Raster r = f.make({{0, 127, 128, 255, 60}});
    ASSERT_TRUE(fitImage(ConversionOptions{}, &r));
    EXPECT_EQ(f.read(&r), (Grid{{0, 0, 255, 255, 0}}));
    releaseRaster(&r);
}

// The bitmap of a raster, written at a position of a temp file.
struct Written {
    bool ok;
    std::string file;
};
Written writeAt(RasterFixture& f, Raster* r, uint32_t position) {
    const HostCallbacks* cb = f.host.callbacks();
    FileHandle out = cb->openTemp(cb->userData);
    const bool ok = writeImageBitmap(cb, r, out, position);
    // The contents are looked up by handle, so they are copied into the result before close gives
    // the handle back.
    Written w{ok, f.host.contents(out)};
    cb->close(cb->userData, out);
    return w;
}

TEST(WriteImageBitmap, PacksRowsMostSignificantBitFirstWithBlackPadding) {
    RasterFixture f(false);
    // 17 pixels need 3 bytes, rounded up to an even 4, which leaves 15 padding bits. Black is a 1
    // bit: a white row ends in one 0 and fifteen 1s, 7F FF, and black even columns give 10101010,
    // AA.
    Grid rows(3, std::vector<int32_t>(17, 255));
    rows[1] = std::vector<int32_t>(17, 0);
    for (int x = 0; x < 17; x += 2) rows[2][x] = 0;
    Raster r = f.make(rows);
    const Written w = writeAt(f, &r, 3);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(hex(w.file),
              "00 00 00 "                                         // before the position
              "00 11 00 03 00 04 00 00 00 00 00 00 00 00 00 00 "  // 17 x 3, rowBytes 4
              "00 00 7F FF "                                      // white; 15 padding bits
              "FF FF FF FF "                                      // black
              "AA AA FF FF");                                     // even columns black
    releaseRaster(&r);

    // Rows spanning several 256-byte buffers: 1000 x 3 has rowBytes 126.
    Raster wide = f.make(Grid(3, std::vector<int32_t>(1000, 255)));
    // 1000 pixels take 125 bytes, rounded up to 126. Since 999 = 8 x 124 + 7, this sample is the
    // lowest bit of byte 124, and one black sample there makes 0x01.
    setSample(&wide, 999, 2, 0);
    const Written big = writeAt(f, &wide, 0);
    ASSERT_TRUE(big.ok);
    ASSERT_EQ(big.file.size(), 16u + 126u * 3u);
    // Byte 124 holds x = 992-999, byte 125 only padding.
    std::string expected(126 * 3, '\0');
    for (int y = 0; y < 3; ++y) expected[y * 126 + 125] = '\xFF';
    expected[2 * 126 + 124] = 0x01;
    EXPECT_EQ(hex(big.file.substr(16)), hex(expected));
    releaseRaster(&wide);
}

TEST(WriteImageBitmap, RefusesBitmapsOver65000BytesAndReportsFailedWrites) {
    RasterFixture f(false);
    Raster r;
    // rowBytes 4000: 16 rows fit in 64016 bytes, 17 do not.
    ASSERT_TRUE(createRaster(&f.ws, &r, 32000, 17));
    // 17 rows of 4000 bytes make 68000, over the limit. Comparing the count shows that the refusal
    // comes before the first write, not after part of the file is out.
    const int writesBefore = f.host.writeCalls;
    const Written refused = writeAt(f, &r, 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.file, "");
    EXPECT_EQ(f.host.writeCalls, writesBefore);
    // Lowering the height in place is enough, because the store made for 17 rows also covers 16.
    r.height = 16;
    EXPECT_TRUE(writeAt(f, &r, 0).ok);
    releaseRaster(&r);

    // One whole job for the fault runs. Failure of a step gives false, and the file and raster are
    // given back whether or not the write succeeds, so that what leftovers() reports can be put
    // down to the code under test.
    auto run = [](TestHost& host) {
        const HostCallbacks* cb = host.callbacks();
        ImageWorkspace ws{cb, nullptr, 0};
        Raster img;
        if (!createRaster(&ws, &img, 700, 3)) return false;
        FileHandle out = cb->openTemp(cb->userData);
        const bool ok = out != nullptr && writeImageBitmap(cb, &img, out, 10);
        if (out != nullptr) cb->close(cb->userData, out);
        releaseRaster(&img);
        return ok;
    };
    // The run without faults has to succeed first; otherwise a false from a faulted run would
    // prove nothing.
    TestHost clean;
    ASSERT_TRUE(run(clean));
    sweepFaults(clean, {kSeekFault, kWriteFault}, [&](TestHost& host, const FaultKind&, int) {
        // A seek or write error that writeImageBitmap swallowed would show up here as true.
        EXPECT_FALSE(run(host));
        EXPECT_EQ(host.leftovers(), "");
    });
}

}  // namespace
}  // namespace norvo::test
