// The JPEG decoder against libjpeg: files written by cjpeg (and the JPEGs
// the system ships) decode to the luminance djpeg -grayscale -dct int gives,
// sample for sample, with the samples in memory and in the spill file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/images/jpeg_fixture.h"
#include "tests/support/files.h"

namespace norvo::test {
namespace {

// The folder the case script wrote, once per test program.
const std::string& caseDir() {
    static const std::string dir = [] {
        std::string d = ::testing::TempDir() + "jpeg_cases_XXXXXX";
        if (mkdtemp(d.data()) == nullptr) return std::string();
        const std::string cmd = "/usr/bin/python3 " NORVO_SOURCE_DIR "/tests/images/jpeg_cases.py " + d;
        if (std::system(cmd.c_str()) != 0) return std::string();
        return d + "/";
    }();
    return dir;
}

// A binary PGM: width, height and samples.
bool readPgm(const std::string& bytes, uint32_t* w, uint32_t* h, std::vector<uint8_t>* samples) {
    std::istringstream in(bytes);
    std::string magic;
    unsigned maxval = 0;
    in >> magic >> *w >> *h >> maxval;
    in.get();
    if (magic != "P5" || maxval != 255) return false;
    samples->resize(static_cast<size_t>(*w) * *h);
    in.read(reinterpret_cast<char*>(samples->data()), static_cast<std::streamsize>(samples->size()));
    return static_cast<size_t>(in.gcount()) == samples->size();
}

std::vector<std::string> caseNames() {
    std::vector<std::string> names;
    std::istringstream in(readFile(caseDir() + "cases"));
    for (std::string n; std::getline(in, n);)
        if (!n.empty()) names.push_back(n);
    return names;
}

// Where two decodes first differ, for the failure message.
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t w) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (got[i] != want[i])
            return "at (" + std::to_string(i % w) + ", " + std::to_string(i / w) + "): " + std::to_string(got[i]) +
                   " for " + std::to_string(want[i]);
    return got.size() == want.size() ? "" : "sizes differ";
}

TEST(JpegReference, EveryFileGivesDjpegsLuminanceInMemoryAndSpilled) {
    ASSERT_FALSE(caseDir().empty()) << "the case script failed";
    const std::vector<std::string> names = caseNames();
    ASSERT_GE(names.size(), 90u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> want;
        ASSERT_TRUE(readPgm(readFile(caseDir() + name + ".pgm"), &w, &h, &want));
        const std::string jpeg = readFile(caseDir() + name + ".jpg");
        for (bool spill : {false, true}) {
            const JpegResult got = decodeJpegBytes(jpeg, spill);
            ASSERT_TRUE(got.ok) << (spill ? "spilled" : "in memory");
            EXPECT_EQ(got.width, w);
            EXPECT_EQ(got.height, h);
            EXPECT_EQ(firstDifference(got.samples, want, w), "") << (spill ? "spilled" : "in memory");
            EXPECT_EQ(got.leftovers, "");
        }
    }
}

TEST(JpegReference, ArithmeticCodedFramesAreRefused) {
    ASSERT_FALSE(caseDir().empty());
    for (const char* opts : {"-arithmetic", "-arithmetic -progressive"}) {
        const std::string out = caseDir() + "arith.jpg";
        const std::string cmd = std::string("cjpeg ") + opts + " -outfile " + out + " " + caseDir() + "odd.ppm";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const JpegResult got = decodeJpegBytes(readFile(out));
        EXPECT_FALSE(got.ok) << opts;
        EXPECT_EQ(got.leftovers, "");
    }
}

}  // namespace
}  // namespace norvo::test
