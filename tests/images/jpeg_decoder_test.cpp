// The JPEG decoder on hand-made files: the DC-only block, block order and
// edges, data errors, restart markers, marker segments and tables that are
// read or refused, progressive parameters, hostile sizes and endless input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/images/jpeg_builder.h"
#include "tests/images/jpeg_fixture.h"

namespace norvo::test {
namespace {

// The sample every position of a block holds when only its DC value v is
// set, with table value q.
int dcOnlySample(int v, int q) {
    const int64_t s = ((static_cast<int64_t>(v) * q * 4 * 8192 + 131072) >> 18) + 128;
    return s < 0 ? 0 : s > 255 ? 255 : static_cast<int>(s);
}

// Entropy data of blocks holding only DC values (differences written in
// order), each ended by an end of block.
std::string dcBlocks(const std::vector<int>& values) {
    BitWriter w;
    int prev = 0;
    for (int v : values) {
        w.value(v - prev);
        w.symbol(0x00);
        prev = v;
    }
    return w.finish();
}

TEST(JpegBlocks, DcOnlyBlockIsUniformAndFollowsTheFormula) {
    struct Case {
        int v, q;
    } cases[] = {{0, 16},   {1, 1},     {-1, 1},  {5, 16},   {-5, 16},
                 {63, 255}, {-64, 255}, {100, 1}, {2047, 3}, {-2047, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " x " + std::to_string(c.q));
        const JpegResult r = decodeJpegBytes(greySequential(8, 8, c.q, dcBlocks({c.v})));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.samples, std::vector<uint8_t>(64, static_cast<uint8_t>(dcOnlySample(c.v, c.q))));
    }
    EXPECT_EQ(dcOnlySample(0, 16), 128);
    EXPECT_EQ(dcOnlySample(63, 255), 255);
    EXPECT_EQ(dcOnlySample(-64, 255), 0);
}

TEST(JpegBlocks, SixteenBitQuantTableIsReadBigEndian) {
    std::string q16(1, '\x10');
    for (int k = 0; k < 64; ++k) q16 += bytes({0x01, 0x2C});  // 300
    std::string file = greySequential(8, 8, 1, dcBlocks({3}), segment(0xDB, q16));
    const JpegResult r = decodeJpegBytes(file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.samples[0], dcOnlySample(3, 300));
}

// Width 17, height 9: 3 x 2 blocks in raster order, the samples beyond the
// image dropped.
TEST(JpegBlocks, BlocksGoInRasterOrderAndTheEdgesAreCut) {
    const JpegResult r = decodeJpegBytes(greySequential(17, 9, 8, dcBlocks({1, 2, 3, 4, 5, 6})));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.width, 17u);
    ASSERT_EQ(r.height, 9u);
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 17; ++x)
            ASSERT_EQ(r.samples[y * 17 + x], 129 + (y / 8) * 3 + x / 8) << x << "," << y;
}

// A data error in the second of three blocks keeps the first and leaves the
// rest black.
TEST(JpegBlocks, SequentialDataErrorsCutTheImageShort) {
    struct Case {
        const char* name;
        void (*second)(BitWriter&);
    } cases[] = {
        {"AC run past position 63",
         [](BitWriter& w) {
             w.value(0);
             for (int i = 0; i < 3; ++i) w.symbol(0xF0);  // k = 49
             w.value(1, 15);                              // 49 + 15 = 64
         }},
        {"sixteen zeros past the end",
         [](BitWriter& w) {
             w.value(0);
             w.value(1, 14);  // k = 16 next
             w.symbol(0xF0);
             w.symbol(0xF0);
             w.value(1, 1);   // k = 50 next
             w.symbol(0xF0);  // 50 + 15 = 65
         }},
        {"DC category 16", [](BitWriter& w) { w.symbol(16); }},
        {"end-of-image marker", [](BitWriter& w) { w.marker(0xD9); }},
        {"restart marker out of turn", [](BitWriter& w) { w.marker(0xD0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        w.value(10);
        w.symbol(0);
        c.second(w);
        for (int i = 0; i < 40; ++i) w.value(0);  // whatever follows
        const JpegResult r = decodeJpegBytes(greySequential(24, 8, 4, w.finish()));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.samples[0], dcOnlySample(10, 4));
        EXPECT_EQ(r.samples[8], 0);
        EXPECT_EQ(r.samples[16], 0);
    }
}

TEST(JpegBlocks, TruncatedDataRepeatTheirLastByte) {
    // 0x00 0x00 repeated decodes as DC difference 0 and an end of block, so
    // the blocks after the cut copy the last DC value.
    BitWriter w;
    w.value(7);
    w.symbol(0);
    w.put(0, 5);  // the third byte: 0x00
    std::string file = greySequential(32, 8, 8, w.finish());
    file.resize(file.size() - 2);  // no end-of-image marker
    const JpegResult r = decodeJpegBytes(file);
    ASSERT_TRUE(r.ok);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(r.samples[8 * b], dcOnlySample(7, 8)) << b;
}

TEST(JpegRestart, MarkersResetPredictionWhereTheIntervalSays) {
    const std::string dri1 = segment(0xDD, bytes({0, 1}));
    auto twoBlocks = [](int between) {
        BitWriter w;
        w.value(10);
        w.symbol(0);
        if (between >= 0) w.marker(between);
        w.value(10);
        w.symbol(0);
        return w.finish();
    };
    struct Case {
        const char* name;
        std::string extra;
        int between;
        int second;  // expected DC value of the second block, -1 = black
    } cases[] = {
        {"RST0 after one MCU", dri1, 0xD0, 10},
        {"any RSTn will do", dri1, 0xD3, 10},
        {"end of image where RST belongs", dri1, 0xD9, -1},
        {"missing RST", dri1, -1, -1},
        {"interval 0 means none", segment(0xDD, bytes({0, 0})), -1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegResult r = decodeJpegBytes(greySequential(16, 8, 8, twoBlocks(c.between), c.extra));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.samples[0], dcOnlySample(10, 8));
        EXPECT_EQ(r.samples[8], c.second < 0 ? 0 : dcOnlySample(c.second, 8));
    }
}

// Builds a grey 8 x 8 file from its parts, so that one part can be changed.
struct Parts {
    std::string start = soiAndJfif();
    std::string quant = quantTable(0, 8);
    std::string sof = frame(0xC0, 8, 8, {{1, 0x11, 0}});
    std::string dht = segment(0xC4, flatTableBody(0, 0) + flatTableBody(1, 0));
    std::string extra;
    std::string sos = scan({{1, 0x00}}, 0, 63, 0, 0);
    std::string data = dcBlocks({4});
    std::string end = bytes({0xFF, 0xD9});
    std::string file() const { return start + quant + sof + dht + extra + sos + data + end; }
};

TEST(JpegMarkers, SegmentsAreReadOrRefused) {
    // A DHT whose tree needs 263 inner nodes: 256 codes of length 16.
    std::string deep(1, '\0');
    deep += std::string(15, '\0') + bytes({255});
    deep += std::string(255, '\x01');
    std::string colliding(1, '\0');
    colliding += bytes({3}) + std::string(15, '\0') + bytes({0, 1, 2});
    std::string trailing = segment(0xC4, flatTableBody(0, 0) + flatTableBody(1, 0) + bytes({0}));
    std::string comment = segment(0xFE, bytes({0xFF, 0xD9, 0xFF, 0xD9}));
    struct Case {
        const char* name;
        void (*change)(Parts&, const std::string&);
        std::string arg;
        bool ok;
    } cases[] = {
        {"as built", [](Parts&, const std::string&) {}, "", true},
        {"APP1 after APP0", [](Parts& p, const std::string&) { p.start += segment(0xE1, "Exif\0\0MM"); }, "",
         true},
        {"comment holding FF D9", [](Parts& p, const std::string& a) { p.extra = a; }, comment, true},
        {"fill bytes before a marker",
         [](Parts& p, const std::string&) {
             p.extra = bytes({0xFF, 0xFF, 0xFF});
         },
         "", true},
        {"unknown segment skipped by length",
         [](Parts& p, const std::string&) { p.extra = segment(0xF0, "xyz"); }, "", true},
        {"extended sequential SOF1",
         [](Parts& p, const std::string&) {
             p.sof = frame(0xC1, 8, 8, {{1, 0x11, 0}});
         },
         "", true},
        {"DHT with a trailing byte", [](Parts& p, const std::string& a) { p.dht = a; }, trailing, false},
        {"tree of more than 255 inner nodes",
         [](Parts& p, const std::string& a) { p.dht = segment(0xC4, a + flatTableBody(1, 0)); }, deep, false},
        {"colliding codes",
         [](Parts& p, const std::string& a) { p.dht = segment(0xC4, a + flatTableBody(1, 0)); }, colliding,
         false},
        {"DHT table number 4",
         [](Parts& p, const std::string&) { p.dht = segment(0xC4, flatTableBody(0, 4)); }, "", false},
        {"DQT table number 4", [](Parts& p, const std::string&) { p.quant = quantTable(4, 8); }, "", false},
        {"DQT cut short",
         [](Parts& p, const std::string&) { p.quant = segment(0xDB, std::string(40, '\x01')); }, "", false},
        {"DRI of 3 bytes",
         [](Parts& p, const std::string&) {
             p.extra = segment(0xDD, bytes({0, 1, 0}));
         },
         "", false},
        {"DAC upper bound below lower",
         [](Parts& p, const std::string&) {
             p.extra = segment(0xCC, bytes({0, 0x12}));
         },
         "", false},
        {"DAC read and passed over",
         [](Parts& p, const std::string&) {
             p.extra = segment(0xCC, bytes({0, 0x21, 17, 5}));
         },
         "", true},
        {"four components",
         [](Parts& p, const std::string&) {
             p.sof = frame(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}});
         },
         "", false},
        {"12-bit precision", [](Parts& p, const std::string&) { p.sof[4] = 12; }, "", false},
        {"sampling factor 5",
         [](Parts& p, const std::string&) {
             p.sof = frame(0xC0, 8, 8, {{1, 0x51, 0}});
         },
         "", false},
        {"lossless frame", [](Parts& p, const std::string&) { p.sof[1] = static_cast<char>(0xC3); }, "",
         false},
        {"arithmetic-coded frame", [](Parts& p, const std::string&) { p.sof[1] = static_cast<char>(0xC9); },
         "", false},
        {"arithmetic progressive frame",
         [](Parts& p, const std::string&) { p.sof[1] = static_cast<char>(0xCA); }, "", false},
        {"second frame header", [](Parts& p, const std::string&) { p.extra = p.sof; }, "", false},
        {"scan before the frame", [](Parts& p, const std::string&) { std::swap(p.sof, p.sos); }, "", false},
        {"scan names an unknown component",
         [](Parts& p, const std::string&) {
             p.sos = scan({{2, 0x00}}, 0, 63, 0, 0);
         },
         "", false},
        {"first scan without the output component",
         [](Parts& p, const std::string&) {
             p.sof = frame(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}});
             p.sos = scan({{2, 0x00}}, 0, 63, 0, 0);
         },
         "", false},
        {"non-interleaved first scan of the output component",
         [](Parts& p, const std::string&) {
             p.sof = frame(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}});
         },
         "", true},
        {"scan table number 4",
         [](Parts& p, const std::string&) {
             p.sos = scan({{1, 0x40}}, 0, 63, 0, 0);
         },
         "", false},
        {"end of image before any scan",
         [](Parts& p, const std::string&) {
             p.extra = bytes({0xFF, 0xD9});
         },
         "", false},
        {"segment length 1",
         [](Parts& p, const std::string&) {
             p.extra = bytes({0xFF, 0xFE, 0, 1});
         },
         "", false},
        {"an Exif segment instead of the JFIF one",
         [](Parts& p, const std::string&) {
             p.start = bytes({0xFF, 0xD8}) + segment(0xE1, "Exif\0\0MMMMMMMMMMMMMMMM");
         },
         "", true},
        {"no application segment at all",
         [](Parts& p, const std::string&) {
             p.start = bytes({0xFF, 0xD8});
         },
         "", true},
        {"no start of image",
         [](Parts& p, const std::string&) {
             p.start = bytes({0xFF, 0xD9, 0xFF, 0xFE, 0, 2});
         },
         "", false},
        {"JFIF too short for its thumbnail",
         [](Parts& p, const std::string&) { p.start[18] = p.start[19] = 1; }, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parts p;
        c.change(p, c.arg);
        const JpegResult r = decodeJpegBytes(p.file());
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.leftovers, "");
        if (c.ok && r.ok) {
            EXPECT_EQ(r.samples, std::vector<uint8_t>(64, static_cast<uint8_t>(dcOnlySample(4, 8))));
        }
    }
}

TEST(JpegMarkers, ScanBeforeItsTablesGivesABlackSequentialImage) {
    Parts p;
    p.dht.clear();
    const JpegResult r = decodeJpegBytes(p.file());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.samples, std::vector<uint8_t>(64, 0));
}

// A grey progressive file: 16 x 8, flat tables, the given scans (header and
// data each).
std::string greyProgressive(const std::vector<std::pair<std::string, std::string>>& scans, bool eoi = true) {
    std::string f = soiAndJfif() + quantTable(0, 8) + frame(0xC2, 16, 8, {{1, 0x11, 0}}) +
                    segment(0xC4, flatTableBody(0, 0) + flatTableBody(1, 0));
    for (const auto& s : scans) f += s.first + s.second;
    return eoi ? f + bytes({0xFF, 0xD9}) : f;
}

std::string dcFirst(int al, const std::vector<int>& values) {
    BitWriter w;
    int prev = 0;
    for (int v : values) {
        w.value(v - prev);
        prev = v;
    }
    (void)al;
    return w.finish();
}

std::string refineBits(const std::vector<int>& bits) {
    BitWriter w;
    for (int b : bits) w.put(static_cast<uint32_t>(b), 1);
    return w.finish();
}

TEST(JpegProgressive, DcScansAloneGiveAMosaicAndRefinementAddsItsBit) {
    const std::string dcScan = scan({{1, 0x00}}, 0, 0, 0, 1);
    const std::string refine = scan({{1, 0x00}}, 0, 0, 1, 0);
    struct Case {
        const char* name;
        std::string file;
        int first, second;
    } cases[] = {
        {"DC first, Al 1, then the end of the file", greyProgressive({{dcScan, dcFirst(1, {3, -2})}}, false),
         6, -4},
        {"with its refinement",
         greyProgressive({{dcScan, dcFirst(1, {3, -2})}, {refine, refineBits({1, 0})}}), 7, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool spill : {false, true}) {
            const JpegResult r = decodeJpegBytes(c.file, spill);
            ASSERT_TRUE(r.ok);
            for (uint32_t y = 0; y < 8; ++y) {
                for (uint32_t x = 0; x < 16; ++x)
                    ASSERT_EQ(r.samples[y * 16 + x], dcOnlySample(x < 8 ? c.first : c.second, 8))
                        << x << "," << y;
            }
        }
    }
}

TEST(JpegProgressive, ScanParameterViolationsFailTheImage) {
    const std::string dc = dcFirst(0, {1, 1});
    BitWriter eob;
    eob.symbol(0x10);  // an end-of-band run of 2 ... covers both blocks
    eob.put(0, 1);
    const std::string ac = eob.finish();
    struct Case {
        const char* name;
        std::string header, data;
        bool ok;
    } cases[] = {
        {"AC scan after DC", scan({{1, 0x00}}, 1, 63, 0, 0), ac, true},
        {"refinement Ah 1 Al 0", scan({{1, 0x00}}, 0, 0, 1, 0), refineBits({0, 0}), true},
        {"refinement Ah 2 Al 0", scan({{1, 0x00}}, 0, 0, 2, 0), refineBits({0, 0}), false},
        {"DC scan with Se 5", scan({{1, 0x00}}, 0, 5, 0, 0), dc, false},
        {"AC scan Ss > Se", scan({{1, 0x00}}, 5, 4, 0, 0), ac, false},
        {"AC scan Se 64", scan({{1, 0x00}}, 1, 64, 0, 0), ac, false},
        {"undefined AC table", scan({{1, 0x01}}, 1, 63, 0, 0), ac, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegResult r =
            decodeJpegBytes(greyProgressive({{scan({{1, 0x00}}, 0, 0, 0, 0), dc}, {c.header, c.data}}));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.leftovers, "");
    }
    // An AC scan of two components.
    std::string two = soiAndJfif() + quantTable(0, 8) + frame(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}}) +
                      segment(0xC4, flatTableBody(0, 0) + flatTableBody(1, 0)) +
                      scan({{1, 0x00}, {2, 0x00}}, 1, 63, 0, 0) + ac + bytes({0xFF, 0xD9});
    EXPECT_FALSE(decodeJpegBytes(two).ok);
}

TEST(JpegProgressive, ABrokenSegmentAfterAScanEndsTheScans) {
    const std::string dc = scan({{1, 0x00}}, 0, 0, 0, 0);
    for (const std::string& after :
         {bytes({0xFF, 0xDB, 0x00, 0x05, 0x07}), std::string("\xFF"), std::string()}) {
        const JpegResult r = decodeJpegBytes(greyProgressive({{dc, dcFirst(0, {5, 5})}}, false) + after);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.samples[0], dcOnlySample(5, 8));
        EXPECT_EQ(r.samples[8], dcOnlySample(5, 8));
    }
}

// Records the largest block a decode asked for.
struct AllocWatch {
    uint32_t largest = 0;
    uint32_t refuseFrom = 0;
};

// Sizes beyond the limits fail; sizes within them cost only the samples the
// data reach (a raster is initialised as it is written), so a 32000 x 32000
// sequential frame whose data end at once decodes in a 1 MB disk.
TEST(JpegHostile, HugeDeclaredSizesFailWithoutLargeBlocksOrLeftovers) {
    struct Case {
        const char* name;
        int marker, width, height;
        bool ok;
    } cases[] = {
        {"65535 square sequential", 0xC0, 65535, 65535, false},
        {"32001 wide", 0xC0, 32001, 8, false},
        {"23001 square progressive", 0xC2, 23001, 16, false},
        {"23000 square progressive, 1 MB of memory and disk", 0xC2, 23000, 23000, false},
        {"32000 square sequential, 1 MB of memory and disk", 0xC0, 32000, 32000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parts p;
        p.sof = frame(static_cast<uint8_t>(c.marker), c.width, c.height, {{1, 0x11, 0}});
        if (c.marker == 0xC2) p.sos = scan({{1, 0x00}}, 0, 0, 0, 0);
        auto watch = std::make_shared<AllocWatch>();
        const JpegResult r = decodeJpegBytes(p.file(), false, [watch](TestHost& host) {
            host.diskLimit = 1u << 20;
            host.refuseAlloc = [watch](uint32_t size) {
                if (size > watch->largest) watch->largest = size;
                return size > (1u << 20);
            };
        });
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.leftovers, "");
        EXPECT_LE(watch->largest, 2u * 23000 * 23000);
    }
}

TEST(JpegHostile, EndlessMarkersAndFillBytesEnd) {
    std::string comments = soiAndJfif();
    for (int i = 0; i < 20000; ++i) comments += bytes({0xFF, 0xFE, 0x00, 0x02});
    const std::string fill = soiAndJfif() + std::string(200000, '\xFF');
    const std::string zeros = soiAndJfif() + std::string(200000, '\0');
    const std::string emptyRestarts =
        Parts().file().substr(0, Parts().file().size() - 2) + std::string(20000, '\xFF') + bytes({0xD0});
    for (const std::string& f : {comments, fill, zeros}) EXPECT_FALSE(decodeJpegBytes(f).ok);
    EXPECT_TRUE(decodeJpegBytes(emptyRestarts).ok);
}

}  // namespace
}  // namespace norvo::test
