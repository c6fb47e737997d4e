// The one-image document, and image sources through the whole engine.
#include "engine/imageinput/single_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/images/raster_fixture.h"
#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"

namespace norvo::test {
namespace {

using Grid = std::vector<std::vector<int32_t>>;

// 2026-12-22 10:30:05, Palm date E7 50 01 AD.
const LocalTime kTime{2026, 12, 22, 10, 30, 5};

std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

// The document prefix for a width x height image, from the layout's table.
std::string expectedPrefix(const std::string& name, uint16_t width, uint16_t height) {
    std::string p = name + std::string(32 - name.size(), '\0');
    p += unhex(
        "00 00 01 00 E7 50 01 AD E7 50 01 AD"               // attributes, version, dates
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"   // backup date .. sort info
        "5A 75 54 61 5A 75 54 61 00 00 00 00 00 00 00 00"   // type, creator, seed, next list
        "00 06"                                             // six records
        "00 00 00 80 00 00 00 00  00 00 00 C0 00 01 00 00"  // record list
        "00 00 00 D0 00 02 00 00  00 00 00 D8 00 03 00 00"
        "00 00 00 E6 00 04 00 00  00 00 00 FA 00 05 00 00"
        "00 00"                                            // gap
        "00 40 00 01 01 00 01 00 5A 75 54 61 00 00 00 01"  // record 0
        "00 08 00 03 00 03 00 01 00 04 00 00 00 04 00 01"
        "E7 50 01 AD 00 01 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 05 00 01 00 00 00 00 00 00 00 00 00 00"
        "04 01 00 03 00 24 38 20 00 00 00 00 0C 1F FD D2"  // code table
        "04 02 00 01 00 00 00 02"                          // text record
        "00 00 00 00 00 01 00 00 00 01 00 03 00 00"        // text format
        "00 00 00 00 00 01 00 00 03 80 00 0C 00 08");      // object record
    p += static_cast<char>(width >> 8);
    p += static_cast<char>(width);
    p += static_cast<char>(height >> 8);
    p += static_cast<char>(height);
    p += unhex("00 00 02 01");
    EXPECT_EQ(p.size(), 252u);
    return p;
}

std::string writeDocument(RasterFixture& f, Raster* r, const char* title) {
    const HostCallbacks* cb = f.host.callbacks();
    FileHandle out = cb->openTemp(cb->userData);
    EXPECT_TRUE(writeSingleImageDocument(cb, r, title, kTime, out));
    std::string file = f.host.contents(out);
    cb->close(cb->userData, out);
    return file;
}

TEST(SingleImageDocument, IsTheFixedPrefixAndTheBitmap) {
    RasterFixture f(false);
    Grid rows(3, std::vector<int32_t>(17, 255));
    rows[1] = std::vector<int32_t>(17, 0);
    for (int x = 0; x < 17; x += 2) rows[2][x] = 0;
    Raster r = f.make(rows);
    const std::string file = writeDocument(f, &r, "Photo");
    EXPECT_EQ(file, expectedPrefix("Photo", 17, 3) + unhex("00 11 00 03 00 04 00 00 00 00 00 00 00 00 00 00"
                                                           "00 00 7F FF FF FF FF FF AA AA FF FF"));

    // Read back by the reader of whole documents: one line feed, image 0 at
    // position 0, the same pixels.
    const ReadDocument d = readDocument(file);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.text, "\n");
    const std::vector<ObjectEntry> objects = d.realObjects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].type, 3);
    EXPECT_EQ(objects[0].position, 0u);
    EXPECT_EQ(objects[0].imageWidth, 17);
    EXPECT_EQ(objects[0].imageHeight, 3);
    EXPECT_EQ(objects[0].imageNumber, 0);
    ASSERT_EQ(d.images.size(), 1u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 17; ++x)
            EXPECT_EQ(d.images[0].pixel(x, y), rows[y][x] == 0) << x << "," << y;
    releaseRaster(&r);
}

TEST(SingleImageDocument, TitleIsCutTo31Bytes) {
    RasterFixture f(false);
    Raster r = f.make({{0}});
    const std::string file = writeDocument(f, &r, "A title that is much longer than thirty-one bytes");
    EXPECT_EQ(file.substr(0, 32), std::string("A title that is much longer tha") + '\0');
    EXPECT_EQ(writeDocument(f, &r, "").substr(0, 32), std::string(32, '\0'));
    releaseRaster(&r);
}

// An image source takes the image route whatever it holds: it is never
// refused, and an image that does not decode fails the conversion without
// any text being compressed.
TEST(ImageSource, IsNeverRefusedAndFailsWhenItCannotBeDecoded) {
    const std::string zeros(300, '\0');
    const std::string sources[] = {
        "BM" + zeros,
        "GIF89a" + zeros,
        std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + zeros,
    };
    for (const std::string& src : sources) {
        SCOPED_TRACE(src.substr(0, 3));
        TestHost host;
        host.setFile("in", src);
        EXPECT_EQ(convertDocument(host.requestFor("in", "out.pdb", "T")), ConversionFailed);
        EXPECT_EQ(host.file("out.pdb"), "");
        EXPECT_EQ(host.leftovers(), "");
        for (const ProgressEvent& e : host.progress) EXPECT_NE(e.kind, CompressTextStep);
    }
}

}  // namespace
}  // namespace norvo::test
