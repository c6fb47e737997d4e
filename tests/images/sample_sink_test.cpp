// Decoding straight into the fitted raster: for images of every format,
// written by other programs, and every kind of width reduction, the reduced
// raster equals the full-size raster scaled afterwards, sample for sample;
// and images that declare huge sizes cost memory for their fitted size only.
#include "engine/images/sample_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/images/image_bitmap.h"
#include "engine/images/image_processing.h"
#include "engine/images/jpeg_state.h"
#include "tests/images/decoder_fixture.h"

namespace norvo::test {
namespace {

struct Grey {
    bool ok = false;
    uint32_t width = 0, height = 0;
    int32_t bilevel = 0, reduced = 0;
    std::vector<uint8_t> samples;
    uint32_t largestAlloc = 0;
    std::string leftovers;
};

// Decodes the bytes, with or without the fitting options in the workspace,
// and scales the raster to the fitted width when the decoder did not; the
// grey samples before contrast, dithering and quantisation. With spill, the
// host refuses every block of 4096 bytes or more but the JPEG decoder's state.
Grey decodeReduced(const std::string& bytes, const ConversionOptions& options, bool whileDecoding,
                   bool spill = false) {
    Grey g;
    TestHost host;
    host.setFile("image", bytes);
    host.refuseAlloc = [&g, spill](uint32_t size) {
        g.largestAlloc = std::max(g.largestAlloc, size);
        return spill && size >= 4096 && size != sizeof(JpegDecoder);
    };
    const HostCallbacks* cb = host.callbacks();
    FileHandle file = cb->open(cb->userData, "image", 0);
    ImageWorkspace ws{cb, cb->openTemp(cb->userData), 0, false, whileDecoding ? &options : nullptr};
    Raster r;
    g.ok = decodeImage(&ws, file, &r);
    if (g.ok) {
        g.reduced = r.reduced;
        if (!r.reduced && r.width > 0 && r.height > 0) {
            const uint32_t w = fittedWidth(options, r.width, r.height);
            if (w < r.width) scaleToWidth(&r, w);
        }
        g.width = r.width;
        g.height = r.height;
        g.bilevel = r.bilevel;
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x)
                g.samples.push_back(
                    static_cast<uint8_t>(getSample(&r, static_cast<int32_t>(x), static_cast<int32_t>(y))));
        releaseRaster(&r);
    }
    cb->close(cb->userData, ws.spillFile);
    cb->close(cb->userData, file);
    host.refuseAlloc = nullptr;
    g.leftovers = host.leftovers();
    return g;
}

ConversionOptions widthLimit(uint16_t width) {
    ConversionOptions o;
    o.scaleImages = width != 0;
    o.maxImageWidth = width;
    return o;
}

// With and without the host's large blocks, except for a PNG, whose library
// needs blocks of its own beyond 4 KB.
void expectSameReduction(const std::string& name, const std::string& bytes) {
    const bool spillable = name.find(".png") == std::string::npos;
    for (uint16_t width : {0, 1, 7, 20, 64, 156}) {
        SCOPED_TRACE(name + " -Is" + std::to_string(width));
        const ConversionOptions o = widthLimit(width);
        const Grey after = decodeReduced(bytes, o, false);
        ASSERT_TRUE(after.ok);
        for (bool spill : {false, true}) {
            if (spill && !spillable) continue;
            SCOPED_TRACE(spill ? "spilled" : "in memory");
            const Grey during = decodeReduced(bytes, o, true, spill);
            ASSERT_TRUE(during.ok);
            EXPECT_EQ(during.leftovers, "");
            EXPECT_EQ(during.width, after.width);
            EXPECT_EQ(during.height, after.height);
            EXPECT_EQ(during.bilevel, after.bilevel);
            EXPECT_TRUE(during.samples == after.samples);
        }
    }
}

// Every reference bitmap, GIF and PNG (bottom-up and top-down rows,
// interlaced GIFs and Adam7 PNGs, run-length data), at every width limit.
TEST(SampleSink, ReducingWhileDecodingEqualsScalingAfterwards) {
    const ReferenceImages& set = ReferenceImages::get();
    NORVO_REQUIRE(set.skipReason().empty(), set.skipReason());
    ASSERT_EQ(set.error(), "");
    size_t seen = 0;
    for (const char* suffix : {".bmp", ".gif", ".png"}) {
        for (const ReferenceImage& r : set.withSuffix(suffix)) {
            if (r.width < 8) continue;  // nothing to reduce at most widths
            expectSameReduction(r.name, r.bytes);
            ++seen;
        }
    }
    EXPECT_GT(seen, 150u);
}

// Images large enough for the row budget to narrow them (a wide one, a tall
// one), and JPEGs of each kind, as ImageMagick writes them.
TEST(SampleSink, TheRowBudgetAndJpegsReduceAlike) {
    NORVO_REQUIRE(std::system("/usr/bin/convert -version >/dev/null 2>&1") == 0, "no /usr/bin/convert");
    const TempFolder folder("sink");
    ASSERT_TRUE(folder.ok());
    const struct {
        const char* file;
        const char* args;
    } cases[] = {
        {"wide.bmp", "-size 1300x900 plasma:fractal -type TrueColor BMP3:"},
        {"tall.gif", "-size 40x9000 gradient:red-blue -colors 64 "},
        {"wide.png", "-size 1300x900 plasma:fractal -interlace PNG PNG24:"},
        {"photo.jpg", "-size 1300x900 plasma:fractal -quality 80 "},
        {"grey.jpg", "-size 301x203 plasma:fractal -colorspace Gray "},
        {"tall.jpg", "-size 40x9000 plasma:fractal -sampling-factor 2x2 "},
        {"progressive.jpg", "-size 1300x900 plasma:fractal -interlace JPEG "},
    };
    for (const auto& c : cases) {
        const std::string path = folder.path() + "/" + c.file;
        std::string args = c.args;
        const std::string prefix = args.back() == ':' ? args.substr(args.rfind(' ') + 1) : "";
        if (!prefix.empty()) args = args.substr(0, args.rfind(' ') + 1);
        ASSERT_EQ(std::system(("/usr/bin/convert -seed 3 " + args + " '" + prefix + path + "'").c_str()), 0);
        const std::string bytes = readFile(path);
        expectSameReduction(c.file, bytes);
        // Cut short: a band that ends early adds nothing for what it lacks.
        if (std::string(c.file) == "photo.jpg" || std::string(c.file) == "tall.jpg")
            expectSameReduction(std::string(c.file) + " cut short", bytes.substr(0, bytes.size() * 3 / 5));
    }
}

// The sums of a rectangle are those of its samples one by one, wherever it
// lies: across cell boundaries, in an image reduced a little or a lot, in
// rows of a short image (one output row per row), partly outside the image.
TEST(SampleSink, ARectangleAddsWhatItsSamplesAddOneByOne) {
    const struct {
        uint32_t width, height;
        uint16_t limit;
    } images[] = {{37, 23, 36}, {37, 23, 5}, {200, 3, 60}, {64, 64, 1}, {9, 700, 8}};
    for (const auto& im : images) {
        SCOPED_TRACE(std::to_string(im.width) + "x" + std::to_string(im.height) + " to " +
                     std::to_string(im.limit));
        const ConversionOptions o = widthLimit(im.limit);
        RasterFixture f(false);
        f.ws.fit = &o;
        SampleSink byRect, bySample;
        Raster a, b;
        ASSERT_TRUE(openSink(&f.ws, &byRect, &a, im.width, im.height));
        ASSERT_TRUE(openSink(&f.ws, &bySample, &b, im.width, im.height));
        ASSERT_FALSE(sinkIsDirect(&byRect));
        std::vector<uint8_t> samples(static_cast<size_t>(im.width + 8) * (im.height + 8));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        const uint32_t stride = im.width + 8;
        std::vector<uint32_t> columns(stride);
        // Rectangles of 8 x 8 blocks and of whole strips, some past the edges.
        for (uint32_t y0 = 0; y0 < im.height; y0 += 8)
            for (uint32_t x0 = 0; x0 < im.width; x0 += 8)
                addRectToSums(&byRect, x0, y0, 8, 8, &samples[y0 * stride + x0], stride, columns.data());
        for (uint32_t y = 0; y < im.height; ++y)
            for (uint32_t x = 0; x < im.width; ++x) putSample(&bySample, x, y, samples[y * stride + x]);
        EXPECT_TRUE(std::equal(byRect.sums, byRect.sums + a.width * a.height, bySample.sums));
        std::fill(byRect.sums, byRect.sums + a.width * a.height, 0);
        for (uint32_t y0 = 0; y0 < im.height; y0 += 5)
            addRectToSums(&byRect, 0, y0, stride, 5, &samples[y0 * stride], stride, columns.data());
        EXPECT_TRUE(std::equal(byRect.sums, byRect.sums + a.width * a.height, bySample.sums));
        closeSink(&byRect);
        closeSink(&bySample);
        releaseRaster(&a);
        releaseRaster(&b);
    }
}

std::string hugeBitmap() {
    std::string s = "BM";
    put32le(s, 154);
    put32le(s, 0);
    put32le(s, 54);
    for (uint32_t v : {40u, 32000u, 32000u}) put32le(s, v);
    put16le(s, 1);
    put16le(s, 24);
    for (int i = 0; i < 6; ++i) put32le(s, 0);
    for (int i = 0; i < 100; ++i) s += static_cast<char>(i * 37);
    return s;
}

std::string hugeGif(bool interlaced) {
    std::string s = "GIF89a";
    put16le(s, 32000);
    put16le(s, 32000);
    s += std::string("\x81\0\0", 3);
    s += std::string("\0\0\0\xFF\xFF\xFF\x80\x80\x80\x10\x20\x30", 12);
    s += ',';
    put16le(s, 0);
    put16le(s, 0);
    put16le(s, 32000);
    put16le(s, 32000);
    s += interlaced ? '\x40' : '\0';
    s += '\x02';
    s += static_cast<char>(200);
    for (int i = 0; i < 200; ++i) s += static_cast<char>((i * 73) & 0x77);
    return s + std::string("\0;", 2);
}

// A tiny file declaring 32000 x 32000 converts with no block beyond what its
// fitted 704 x 704 raster needs (its sums take 8 bytes a sample), and the
// rows its data never reach cost nothing.
TEST(SampleSink, HugeDeclaredSizesCostTheirFittedSizeOnly) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bitmap", hugeBitmap()},
        {"GIF", hugeGif(false)},
        {"interlaced GIF", hugeGif(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint16_t width : {0, 156}) {
            const Grey g = decodeReduced(c.bytes, widthLimit(width), true);
            ASSERT_TRUE(g.ok);
            EXPECT_EQ(g.reduced, 1);
            EXPECT_EQ(g.width, width == 0 ? 704u : 156u);
            EXPECT_EQ(g.leftovers, "");
            EXPECT_LE(g.largestAlloc, 704u * 704u * 8u);
        }
    }
}

}  // namespace
}  // namespace norvo::test
