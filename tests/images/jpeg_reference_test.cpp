// The JPEG decoder against libjpeg: files written by cjpeg (and the JPEGs
// the system ships) decode to the luminance djpeg -grayscale -dct int gives,
// sample for sample, with the samples in memory and in the spill file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/images/jpeg_fixture.h"
#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

// The folder the case script wrote, once per test program (removed when the
// program ends).
const std::string& caseDir() {
    static const TempFolder folder("jpeg-cases");
    static const std::string dir = [] {
        if (!folder.ok()) return std::string();
        const std::string cmd =
            "/usr/bin/python3 " NORVO_SOURCE_DIR "/tests/images/jpeg_cases.py " + folder.path();
        if (std::system(cmd.c_str()) != 0) return std::string();
        return folder.path() + "/";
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
            return "at (" + std::to_string(i % w) + ", " + std::to_string(i / w) +
                   "): " + std::to_string(got[i]) + " for " + std::to_string(want[i]);
    return got.size() == want.size() ? "" : "sizes differ";
}

TEST(JpegReference, EveryFileGivesDjpegsLuminanceInMemoryAndSpilled) {
    ASSERT_FALSE(caseDir().empty()) << "the case script failed";
    const std::vector<std::string> names = caseNames();
    ASSERT_GE(names.size(), 100u);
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
    for (const char* name : {"arith", "arith_prog"}) {
        const std::string jpeg = readFile(caseDir() + name + ".jpg");
        ASSERT_FALSE(jpeg.empty());
        const JpegResult got = decodeJpegBytes(jpeg);
        EXPECT_FALSE(got.ok) << name;
        EXPECT_EQ(got.leftovers, "");
    }
}

// djpeg's luminance of a file written to the case folder.
std::vector<uint8_t> djpegLuminance(const std::string& jpeg) {
    const std::string in = caseDir() + "probe.jpg", out = caseDir() + "probe.pgm";
    writeFile(in, jpeg);
    const std::string cmd = "djpeg -grayscale -dct int -pnm -outfile " + out + " " + in + " 2>/dev/null";
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> samples;
    // Exit status 2: decoded with a warning (a file cut short).
    const int status = std::system(cmd.c_str());
    if ((status != 0 && WEXITSTATUS(status) != 2) || !readPgm(readFile(out), &w, &h, &samples)) return {};
    return samples;
}

// The offset of the n-th (0-based) marker m in a file, or npos.
size_t nthMarker(const std::string& f, unsigned char m, int n) {
    size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = f.find(std::string{'\xFF', static_cast<char>(m)}, i == 0 ? 0 : at + 2);
        if (at == std::string::npos) return at;
    }
    return at;
}

// Later scans missing, or the end-of-image marker: the image is rebuilt from
// the scans read. djpeg agrees once the luminance is complete; while its
// coefficients are not, djpeg smooths the blocks (estimating the missing low
// AC coefficients from neighbouring blocks), which this decoder does not.
TEST(JpegReference, ProgressiveFilesWithScansMissingRebuildFromThoseRead) {
    ASSERT_FALSE(caseDir().empty());
    const std::string full = readFile(caseDir() + "photo_prog.jpg");
    const std::string lumaFirst = readFile(caseDir() + "photo_luma_first.jpg");
    const std::string eoi = "\xFF\xD9";
    const std::string dcOnly = full.substr(0, nthMarker(full, 0xDA, 1));
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"colour scans missing", lumaFirst.substr(0, nthMarker(lumaFirst, 0xDA, 2)) + eoi},
        {"colour scans missing, no end-of-image marker", lumaFirst.substr(0, nthMarker(lumaFirst, 0xDA, 2))},
        {"no end-of-image marker", full.substr(0, full.size() - 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> want = djpegLuminance(c.file);
        ASSERT_FALSE(want.empty());
        const JpegResult got = decodeJpegBytes(c.file);
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(firstDifference(got.samples, want, got.width), "");
    }
    // The first scan alone is a mosaic of uniform 8 x 8 blocks, with or
    // without the end-of-image marker.
    const JpegResult dc = decodeJpegBytes(dcOnly + eoi);
    ASSERT_TRUE(dc.ok);
    EXPECT_EQ(decodeJpegBytes(dcOnly).samples, dc.samples);
    for (uint32_t y = 0; y < dc.height; ++y)
        for (uint32_t x = 0; x < dc.width; ++x)
            ASSERT_EQ(dc.samples[y * dc.width + x], dc.samples[(y & ~7u) * dc.width + (x & ~7u)]);
    EXPECT_NE(dc.samples[0], dc.samples[8]);
}

// Spilled coefficient planes are read a run of blocks at a time, once per
// scan and run: beyond the groups of the spilled raster itself, a spilled
// decode reads no more than that.
TEST(JpegReference, SpilledPlanesAreReadARunOfBlocksAtATime) {
    ASSERT_FALSE(caseDir().empty());
    const std::string file = readFile(caseDir() + "photo_prog.jpg");
    const JpegResult inMemory = decodeJpegBytes(file, false), spilled = decodeJpegBytes(file, true);
    ASSERT_TRUE(inMemory.ok);
    ASSERT_TRUE(spilled.ok);
    EXPECT_EQ(spilled.samples, inMemory.samples);
    uint32_t scans = 0;
    while (nthMarker(file, 0xDA, static_cast<int>(scans)) != std::string::npos) ++scans;
    ASSERT_GE(scans, 6u);
    const uint64_t blocksAcross = (inMemory.width + 7) / 8, blocksDown = (inMemory.height + 7) / 8;
    const uint64_t runs =
        scans * blocksDown * ((blocksAcross + 63) / 64) + blocksDown * ((blocksAcross + 63) / 64);
    const uint64_t rasterGroups = blocksAcross * blocksDown * 8;
    EXPECT_LE(static_cast<uint64_t>(spilled.readCalls - inMemory.readCalls), rasterGroups + runs);
}

// A cancel while a spilled progressive frame is decoded fails the decode
// at the next run of blocks: no report follows the one that canceled, and
// nothing is left behind.
TEST(JpegReference, ACancelEndsASpilledProgressiveDecode) {
    ASSERT_FALSE(caseDir().empty());
    const std::string file = readFile(caseDir() + "photo_prog.jpg");
    for (int cancelAt : {1, 4, 9, 15}) {
        SCOPED_TRACE(cancelAt);
        RasterFixture f(true);
        f.host.refuseAlloc = [](uint32_t size) {
            return size != sizeof(RasterStore) && size != sizeof(JpegDecoder);
        };
        f.ws.reportsProgress = true;
        f.host.cancelAtProgress = cancelAt;
        f.host.setFile("in.jpg", file);
        const HostCallbacks* cb = f.host.callbacks();
        FileHandle h = cb->open(cb->userData, "in.jpg", 0);
        Raster r;
        EXPECT_FALSE(decodeJpeg(&f.ws, h, &r));
        EXPECT_TRUE(f.ws.canceled);
        EXPECT_EQ(f.host.progressCalls, cancelAt);
        cb->close(cb->userData, h);
        f.host.refuseAlloc = nullptr;
        EXPECT_EQ(f.host.liveBlocks(), 0);
    }
}

// A sequential file cut in its data still converts; what lies before the
// cut is what the whole file gives.
TEST(JpegReference, TruncatedSequentialFilesKeepWhatCameBefore) {
    ASSERT_FALSE(caseDir().empty());
    for (const char* name : {"photo_base", "photo_rst1", "grey_base"}) {
        const std::string full = readFile(caseDir() + name + ".jpg");
        const JpegResult whole = decodeJpegBytes(full);
        ASSERT_TRUE(whole.ok);
        const size_t data = nthMarker(full, 0xDA, 0);
        for (size_t keep : {data + 14, data + (full.size() - data) / 2, full.size() - 40}) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(keep));
            const JpegResult cut = decodeJpegBytes(full.substr(0, keep));
            ASSERT_TRUE(cut.ok);
            EXPECT_EQ(cut.leftovers, "");
            const size_t rows = keep == data + 14 ? 0 : 8;  // the first MCU row arrived whole
            for (size_t i = 0; i < rows * whole.width; ++i) ASSERT_EQ(cut.samples[i], whole.samples[i]) << i;
        }
    }
}

// Every failing host call of a decode in turn, in memory and spilled: the
// decode fails or goes on with what it read, and never leaves a block.
TEST(JpegReference, HostFaultsLeaveNothingBehind) {
    ASSERT_FALSE(caseDir().empty());
    for (const char* name : {"odd_base_s2x2", "odd_prog_rst1", "w17h9_prog_s2x1"}) {
        const std::string jpeg = readFile(caseDir() + name + ".jpg");
        for (bool spill : {false, true}) {
            SCOPED_TRACE(std::string(name) + (spill ? " spilled" : " in memory"));
            const JpegResult clean = decodeJpegBytes(jpeg, spill);
            ASSERT_TRUE(clean.ok);
            const std::pair<FaultKind, int> kinds[] = {{kAllocFault, clean.allocCalls},
                                                       {kSeekFault, clean.seekCalls},
                                                       {kReadFault, clean.readCalls},
                                                       {kWriteFault, clean.writeCalls}};
            for (const auto& [k, calls] : kinds) {
                for (int n = 1; n <= calls; ++n) {
                    const JpegResult r = decodeJpegBytes(
                        jpeg, spill, [k = k, n](TestHost& host) { host.*k.fault = host.*k.calls + n; });
                    ASSERT_EQ(r.leftovers, "") << k.name << " " << n;
                }
            }
        }
    }
}

// A JPEG source through the whole engine: the one-image document's bitmap
// is djpeg's luminance at the two-level threshold.
TEST(JpegReference, ImageSourceConvertsToItsThresholdedLuminance) {
    ASSERT_FALSE(caseDir().empty());
    for (const char* name : {"odd_prog_s2x1", "photo_base", "w17h9_base_s4x1"}) {
        SCOPED_TRACE(name);
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> want;
        ASSERT_TRUE(readPgm(readFile(caseDir() + name + ".pgm"), &w, &h, &want));
        TestHost host;
        host.setFile("in.jpg", readFile(caseDir() + name + ".jpg"));
        ASSERT_EQ(convertDocument(host.requestFor("in.jpg", "out.pdb", "T")), Success);
        EXPECT_EQ(host.leftovers(), "");
        const ReadDocument doc = readDocument(host.file("out.pdb"));
        ASSERT_EQ(doc.error, "");
        ASSERT_EQ(doc.images.size(), 1u);
        ASSERT_EQ(doc.images[0].width, w);
        ASSERT_EQ(doc.images[0].height, h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(doc.images[0].pixel(x, y), want[y * w + x] < 128) << x << "," << y;
    }
    TestHost host;
    host.setFile("in.jpg", readFile(caseDir() + "arith.jpg"));
    EXPECT_EQ(convertDocument(host.requestFor("in.jpg", "out.pdb", "T")), ConversionFailed);
}

}  // namespace
}  // namespace norvo::test
