// Image files converted by the program end to end, checked byte for byte
// against the document an independent oracle computes from the same file
// (PIL reads the image; tests/images/expected_image_document.py).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

const char* kEpoch = "1000000000";  // 2001-09-09 01:46:40 UTC

class ImageSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.ok()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Runs a shell command; true when it exits with 0.
    static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

    // The program's output for the source with the given options, dated
    // kEpoch.
    std::string convert(const std::string& source, const std::string& options, const std::string& env = "") {
        const std::string out = path("out.pdb");
        std::remove(out.c_str());
        EXPECT_TRUE(run("cd '" + dir_ + "' && " + env + " SOURCE_DATE_EPOCH=" + kEpoch + " TZ=UTC " +
                        NORVO_CLI + " -y " + options + " -iPhoto '" + source +
                        "' out.pdb </dev/null >/dev/null"));
        return readFile(out);
    }

    std::string expected(const std::string& source, const std::string& oracleOptions) {
        const std::string out = path("expected.pdb");
        EXPECT_TRUE(run(std::string("/usr/bin/python3 ") + NORVO_SOURCE_DIR +
                        "/tests/images/expected_image_document.py '" + path(source) + "' Photo " + kEpoch +
                        " '" + out + "' " + oracleOptions));
        return readFile(out);
    }

    const TempFolder folder_{"image-source"};
    const std::string& dir_ = folder_.path();
};

struct Case {
    const char* file;  // what ImageMagick writes (format prefix allowed)
    const char* size;
    const char* magick;   // ImageMagick arguments after the size
    const char* options;  // the program's
    const char* oracle;   // the same options for the oracle
};

// Every option set on photographs, palette images and black and white, in
// every format (greyscale JPEGs, whose luminance PIL reads as it is).
const Case kCases[] = {
    {"BMP3:photo.bmp", "37x23", "plasma:fractal -type TrueColor", "", ""},
    {"BMP3:photo.bmp", "37x23", "plasma:fractal -type TrueColor", "-Idef", "--width 156 --contrast --dither"},
    {"BMP3:wide.bmp", "300x200", "plasma:fractal -type TrueColor", "-Idef",
     "--width 156 --contrast --dither"},
    {"BMP3:wide.bmp", "300x200", "plasma:fractal -type TrueColor", "-Is100 -Id", "--width 100 --dither"},
    {"BMP3:wide.bmp", "300x200", "plasma:fractal -type TrueColor", "-Is0 -Ic", "--contrast"},
    {"BMP3:palette.bmp", "64x40", "plasma:fractal -colors 16 -type Palette", "-Is20 -Ic -Id",
     "--width 20 --contrast --dither"},
    {"BMP3:bw.bmp", "50x30", "plasma:fractal -threshold 50% -type Bilevel", "-Idef",
     "--width 156 --contrast --dither"},
    {"BMP3:bw.bmp", "50x30", "plasma:fractal -threshold 50% -type TrueColor", "-Is7 -Ic -Id",
     "--width 7 --contrast --dither"},
    {"photo.gif", "120x90", "plasma:fractal -colors 200", "-Idef", "--width 156 --contrast --dither"},
    {"photo.gif", "120x90", "plasma:fractal -colors 200", "-Is33", "--width 33"},
    {"photo.jpg", "120x90", "plasma:fractal -colorspace Gray -quality 80", "-Idef",
     "--width 156 --contrast --dither"},
    {"photo.jpg", "400x90", "plasma:fractal -colorspace Gray -interlace JPEG", "-Is90 -Ic",
     "--width 90 --contrast"},
    {"PNG24:photo.png", "300x200", "plasma:fractal", "-Idef", "--width 156 --contrast --dither"},
    {"PNG64:photo.png", "120x90", "plasma:fractal -alpha set -channel A -fx i/w +channel", "-Is50 -Id",
     "--width 50 --dither"},
    {"PNG8:photo.png", "120x90", "plasma:fractal -colors 200 -interlace PNG", "-Ic", "--contrast"},
    {"BMP:photo.bmp", "64x40", "plasma:fractal -alpha set -channel A -fx j/h +channel -type TrueColorAlpha",
     "-Idef", "--width 156 --contrast --dither"},
    {"BMP:photo.bmp", "300x200", "plasma:fractal -define bmp:subtype=RGB565", "-Is100", "--width 100"},
};

TEST_F(ImageSourceTest, DocumentsEqualTheOracles) {
    for (const Case& c : kCases) {
        const std::string file = c.file;
        const std::string name = file.substr(file.find(':') + 1);
        SCOPED_TRACE(name + " " + c.size + " " + c.options);
        const std::string format =
            file.find(':') != std::string::npos ? file.substr(0, file.find(':') + 1) : "";
        ASSERT_TRUE(run("/usr/bin/convert -size " + std::string(c.size) + " -seed 5 " + c.magick + " '" +
                        format + path(name) + "'"));
        const std::string ours = convert(name, c.options);
        const std::string theirs = expected(name, c.oracle);
        ASSERT_GT(theirs.size(), 252u);
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs)
            << "first difference at "
            << std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end()).first - ours.begin();
    }
}

// A JPEG without a JFIF segment (an Exif one instead, as cameras write, or
// none at all) converts exactly as the same JPEG with its JFIF segment.
TEST_F(ImageSourceTest, ExifAndBareJpegsConvertLikeTheirJfifTwins) {
    ASSERT_TRUE(
        run("/usr/bin/convert -size 300x200 -seed 5 plasma:fractal -quality 85 '" + path("jfif.jpg") + "'"));
    const std::string jfif = readFile(path("jfif.jpg"));
    ASSERT_EQ(jfif.substr(0, 4), std::string("\xFF\xD8\xFF\xE0", 4));
    const size_t app0End = 4 + (static_cast<uint8_t>(jfif[4]) << 8 | static_cast<uint8_t>(jfif[5]));
    // An Exif APP1 segment: its identifier and a big-endian TIFF header with
    // an empty first directory.
    const std::string exifBody = std::string("Exif\0\0MM\0\x2A\0\0\0\x08\0\0\0\0\0\0", 20);
    const std::string app1 =
        std::string("\xFF\xE1", 2) + static_cast<char>(0) + static_cast<char>(exifBody.size() + 2) + exifBody;
    writeFile(path("exif.jpg"), jfif.substr(0, 2) + app1 + jfif.substr(app0End));
    writeFile(path("bare.jpg"), jfif.substr(0, 2) + jfif.substr(app0End));
    for (const char* options : {"", "-Idef"}) {
        SCOPED_TRACE(options);
        const std::string expected = convert("jfif.jpg", options);
        ASSERT_GT(expected.size(), 252u);
        EXPECT_TRUE(convert("exif.jpg", options) == expected);
        EXPECT_TRUE(convert("bare.jpg", options) == expected);
    }
}

// Rows of 6 bytes x 12000 exceed the budget: the width becomes
// 16 x isqrt(40 x 2000 / 12000) = 32, the height 9600.
TEST_F(ImageSourceTest, ATallImageIsNarrowedToTheRowBudget) {
    ASSERT_TRUE(run("/usr/bin/convert -size 40x12000 gradient:black-white -type TrueColor 'BMP3:" +
                    path("tall.bmp") + "'"));
    const ReadDocument d = readDocument(convert("tall.bmp", ""));
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0].width, 32);
    EXPECT_EQ(d.images[0].height, 9600);
    EXPECT_EQ(d.images[0].rowBytes, 4);
    EXPECT_FALSE(d.images[0].pixel(0, 9599));  // the gradient ends white
    EXPECT_TRUE(d.images[0].pixel(31, 0));
}

// The console host grants NORVO_MEMORY_MB megabytes (512 when unset or not
// a number); beyond them the rasters live in the spill file, with the same
// document.
TEST_F(ImageSourceTest, AMemoryBudgetSpillsWithTheSameDocument) {
    ASSERT_TRUE(run("/usr/bin/convert -size 1600x1200 -seed 5 plasma:fractal -interlace JPEG '" +
                    path("big.jpg") +
                    "' && /usr/bin/convert -size 640x480 -seed 5 plasma:fractal -type TrueColor "
                    "'BMP3:" +
                    path("big.bmp") + "'"));
    for (const char* file : {"big.jpg", "big.bmp"}) {
        for (const char* options : {"-Is0", "-Idef"}) {
            SCOPED_TRACE(std::string(file) + " " + options);
            const std::string whole = convert(file, options);
            ASSERT_GT(whole.size(), 252u);
            for (const char* env : {"NORVO_MEMORY_MB=1", "NORVO_MEMORY_MB=abc", "NORVO_MEMORY_MB=0"})
                EXPECT_TRUE(convert(file, options, env) == whole) << env;
        }
    }
}

// Images in pages: each distinct image is converted once, an image that
// cannot be opened is left out, and every bitmap equals the oracle's.
TEST_F(ImageSourceTest, ImagesInPagesEqualTheOracles) {
    ASSERT_TRUE(run("cd '" + dir_ +
                    "' && /usr/bin/convert -size 300x200 -seed 5 plasma:fractal -type TrueColor "
                    "BMP3:a.bmp && /usr/bin/convert -size 120x90 -seed 5 plasma:fractal -colors 200 b.gif && "
                    "/usr/bin/convert -size 60x40 -seed 5 plasma:fractal -colorspace Gray c.jpg"));
    writeFile(path("index.html"),
              "<html><body><p>One <img src=\"a.bmp\"> two <img src=\"b.gif\"> three <img src=\"a.bmp\"> "
              "four <img src=\"missing.gif\"> <img src=\"c.jpg\"> end</p></body></html>");
    const ReadDocument d = readDocument(convert("index.html", "-Idef"));
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.images.size(), 3u);
    const char* files[] = {"a.bmp", "b.gif", "c.jpg"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(d.images[i].bitmap == expected(files[i], "--width 156 --contrast --dither").substr(252))
            << files[i];
    std::vector<int> numbers;
    for (const ObjectEntry& o : d.realObjects())
        if (o.type == 3) numbers.push_back(o.imageNumber);
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 0, 2}));
}

// PNG figures in a page are placed like every other image; a PNG that fails
// (a broken header, a file cut before its image data) is left out and the
// page converts.
TEST_F(ImageSourceTest, PngFiguresInPagesArePlaced) {
    ASSERT_TRUE(
        run("cd '" + dir_ +
            "' && /usr/bin/convert -size 200x120 -seed 5 plasma:fractal PNG24:a.png && "
            "/usr/bin/convert -size 90x60 -seed 6 plasma:fractal -alpha set -channel A -fx i/w +channel "
            "-interlace PNG PNG64:b.png"));
    std::string broken = readFile(path("a.png"));
    broken[12] = 'X';  // the IHDR chunk's type: its CRC no longer matches
    writeFile(path("broken.png"), broken);
    writeFile(path("cut.png"), readFile(path("a.png")).substr(0, 40));
    writeFile(path("index.html"),
              "<html><body><h1>Figures</h1><p>A <img src=\"a.png\"> B <img src=\"broken.png\"> C "
              "<img src=\"cut.png\"> D <img src=\"b.png\"> E <img src=\"a.png\"> end</p></body></html>");
    const ReadDocument d = readDocument(convert("index.html", "-Idef"));
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.images.size(), 2u);
    const char* files[] = {"a.png", "b.png"};
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(d.images[i].bitmap == expected(files[i], "--width 156 --contrast --dither").substr(252))
            << files[i];
    std::vector<int> numbers;
    for (const ObjectEntry& o : d.realObjects())
        if (o.type == 3) numbers.push_back(o.imageNumber);
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 0}));
    EXPECT_NE(d.text.find("Figures"), std::string::npos);
}

// On a host that refuses every block of 4096 bytes or more the raster lives
// in the spill file (the driver's TextStream): the document is the same.
TEST_F(ImageSourceTest, ASpilledRasterGivesTheSameDocument) {
    ASSERT_TRUE(run("/usr/bin/convert -size 300x200 -seed 5 plasma:fractal -type TrueColor 'BMP3:" +
                    path("wide.bmp") + "'"));
    std::string documents[2];
    int refused = 0;
    for (int spill : {0, 1}) {
        TestHost host;
        host.setFile("wide.bmp", readFile(path("wide.bmp")));
        if (spill) host.refuseAlloc = [&refused](uint32_t size) { return size >= 4096 && ++refused > 0; };
        ConversionRequest request = host.requestFor("wide.bmp", "out.pdb", "Photo");
        request.options.scaleImages = request.options.improveContrast = request.options.ditherImages = 1;
        ASSERT_EQ(convertDocument(request), Success);
        EXPECT_EQ(host.leftovers(), "");
        documents[spill] = host.file("out.pdb");
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(documents[0].size(), 252u);
    EXPECT_TRUE(documents[0] == documents[1]);
}

// Every failing host call on the image route, with the raster in memory or
// spilled, either fails the conversion or is recovered from (a refused
// sample block spills) with the same document, and leaves nothing open; for
// a bitmap, and for a PNG, whose library reads and allocates through the
// host too.
TEST_F(ImageSourceTest, EveryFailedHostCallFailsCleanly) {
    ASSERT_TRUE(run("/usr/bin/convert -size 40x30 -seed 5 plasma:fractal -type TrueColor 'BMP3:" +
                    path("small.bmp") + "'"));
    ASSERT_TRUE(
        run("/usr/bin/convert -size 40x30 -seed 5 plasma:fractal -alpha set -channel A -fx i/w +channel "
            "-interlace PNG 'PNG32:" +
            path("small.png") + "'"));
    for (int spill = 0; spill < 4; ++spill) {
        const std::string name = spill < 2 ? "small.bmp" : "small.png";
        const std::string bmp = readFile(path(name));
        SCOPED_TRACE(name + (spill % 2 ? " spilled" : " in memory"));
        int refused = 0;
        auto setUp = [&](TestHost& host) {
            host.setFile(name, bmp);
            // The raster's 40 x 32 reserved samples go to the spill file.
            if (spill % 2)
                host.refuseAlloc = [&refused](uint32_t size) { return size == 40 * 32 && ++refused > 0; };
        };
        TestHost clean;
        setUp(clean);
        ConversionRequest request = clean.requestFor(name.c_str(), "out.pdb", "Photo");
        ASSERT_EQ(convertDocument(request), Success);
        EXPECT_EQ(refused, spill % 2);
        const std::string good = clean.file("out.pdb");
        sweepFaults(clean, {kAllocFault, kOpenFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault},
                    [&](TestHost& host, const FaultKind&, int) {
                        setUp(host);
                        const ResultCode result =
                            convertDocument(host.requestFor(name.c_str(), "out.pdb", "Photo"));
                        if (result == Success) {
                            EXPECT_TRUE(host.file("out.pdb") == good);
                        }
                        EXPECT_EQ(host.leftovers(), "");
                    });
    }
}

}  // namespace
}  // namespace norvo::test
