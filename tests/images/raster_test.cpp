// The raster store: memory block and spill file give the same samples.
#include "engine/images/raster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/images/raster_fixture.h"
#include "tests/support/fault_sweep.h"

namespace norvo::test {
namespace {

// A value for sample (x, y) that differs between neighbouring groups.
int32_t pattern(uint32_t x, uint32_t y, bool wide) {
    const int32_t v = static_cast<int32_t>((x * 7919u + y * 104729u) % 65536u) - 32768;
    return wide ? v : (v & 0xFF);
}

// Writes every sample in a scattered order, then reads them back row by row.
std::vector<int32_t> fillScatteredAndRead(Raster* r, bool wide) {
    const uint32_t n = r->width * r->height;
    for (uint32_t i = 0, k = 0; i < n; ++i, k = (k + 4099) % n)
        setSample(r, static_cast<int32_t>(k % r->width), static_cast<int32_t>(k / r->width),
                  pattern(k % r->width, k / r->width, wide));
    std::vector<int32_t> out;
    for (uint32_t y = 0; y < r->height; ++y)
        for (uint32_t x = 0; x < r->width; ++x) out.push_back(getSample(r, x, y));
    return out;
}

class RasterOnBothStores : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Store, RasterOnBothStores, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Spilled" : "InMemory"; });

TEST_P(RasterOnBothStores, SamplesStartAtZeroClampAndIgnoreOutsideTheRaster) {
    RasterFixture w(GetParam());
    Raster grey, plane;
    ASSERT_TRUE(createRaster(&w.ws, &grey, 70, 60));
    ASSERT_TRUE(createCoefficientPlane(&w.ws, &plane, 70, 60));
    EXPECT_EQ(grey.store->spillBase == -1, !GetParam());
    EXPECT_EQ(plane.store->spillBase == -1, !GetParam());

    EXPECT_EQ(getSample(&grey, 69, 59), 0);
    setSample(&grey, 3, 4, 300);
    setSample(&grey, 4, 4, -7);
    setSample(&grey, 5, 4, 128);
    EXPECT_EQ(getSample(&grey, 3, 4), 255);
    EXPECT_EQ(getSample(&grey, 4, 4), 0);
    EXPECT_EQ(getSample(&grey, 5, 4), 128);
    setSample(&plane, 3, 4, -7);
    setSample(&plane, 4, 4, 0x12345);  // low 16 bits
    setSample(&plane, 5, 4, 40000);
    EXPECT_EQ(getSample(&plane, 3, 4), -7);
    EXPECT_EQ(getSample(&plane, 4, 4), 0x2345);
    EXPECT_EQ(getSample(&plane, 5, 4), 40000 - 65536);

    // Just outside every edge: reads give 0, writes change nothing (they
    // would land on a neighbouring row's sample if they were not dropped).
    for (Raster* r : {&grey, &plane}) {
        const int32_t w8 = static_cast<int32_t>(r->width), h8 = static_cast<int32_t>(r->height);
        for (int32_t x = 0; x < w8; ++x)
            for (int32_t y = 0; y < h8; ++y) setSample(r, x, y, 9);
        const int32_t outside[][2] = {{-1, 0}, {w8, 0}, {0, -1}, {0, h8}, {w8, h8 - 1}, {-1, h8}};
        for (const auto& p : outside) {
            setSample(r, p[0], p[1], 100);
            EXPECT_EQ(getSample(r, p[0], p[1]), 0);
        }
        for (int32_t x = 0; x < w8; ++x)
            for (int32_t y = 0; y < h8; ++y) ASSERT_EQ(getSample(r, x, y), 9) << x << "," << y;
    }
    releaseRaster(&grey);
    releaseRaster(&plane);
    EXPECT_EQ(grey.width, 0u);
    EXPECT_EQ(grey.height, 0u);
    EXPECT_EQ(w.host.liveBlocks(), 0);
}

TEST(RasterStore, SpillFileGivesTheSamplesOfTheMemoryBlock) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "16-bit" : "8-bit");
        RasterFixture inMemory(false), spilled(true);
        Raster a, b;
        auto create = wide ? createCoefficientPlane : createRaster;
        ASSERT_TRUE(create(&inMemory.ws, &a, 123, 77));
        ASSERT_TRUE(create(&spilled.ws, &b, 123, 77));
        ASSERT_EQ(a.store->spillBase, -1);
        ASSERT_EQ(b.store->spillBase, 0);
        EXPECT_EQ(fillScatteredAndRead(&a, wide), fillScatteredAndRead(&b, wide));
        EXPECT_EQ(getSample(&b, 122, 76), pattern(122, 76, wide));
        releaseRaster(&a);
        releaseRaster(&b);
        EXPECT_EQ(spilled.host.liveBlocks(), 0);
    }
}

TEST(RasterStore, SpilledRastersReserveWholeBlocksOneAfterAnother) {
    RasterFixture w(true);
    Raster a, b, c;
    ASSERT_TRUE(createRaster(&w.ws, &a, 57, 61));  // 64 x 64 reserved
    EXPECT_EQ(w.ws.spillEnd, 64u * 64u);
    ASSERT_TRUE(createCoefficientPlane(&w.ws, &b, 64, 57));  // 64 x 64, two bytes each
    EXPECT_EQ(b.store->spillBase, 64 * 64);
    EXPECT_EQ(w.ws.spillEnd, 3u * 64u * 64u);
    releaseRaster(&a);  // the region is not reused
    ASSERT_TRUE(createRaster(&w.ws, &c, 64, 64));
    EXPECT_EQ(c.store->spillBase, 3 * 64 * 64);
    EXPECT_EQ(w.ws.spillEnd, 4u * 64u * 64u);
    // Regions are written as their samples are: nothing yet.
    EXPECT_EQ(w.host.contents(w.ws.spillFile).size(), 0u);

    // Both rasters share the file; writes to one never show in the other.
    for (int32_t i = 0; i < 64 * 57; ++i) setSample(&b, i % 64, i / 64, -i);
    for (int32_t i = 0; i < 64 * 64; ++i) setSample(&c, i % 64, i / 64, i & 0xFF);
    for (int32_t i = 0; i < 64 * 57; ++i) ASSERT_EQ(getSample(&b, i % 64, i / 64), static_cast<int16_t>(-i));
    for (int32_t i = 0; i < 64 * 64; ++i) ASSERT_EQ(getSample(&c, i % 64, i / 64), i & 0xFF);
    EXPECT_EQ(w.host.contents(w.ws.spillFile).size(), 4u * 64u * 64u);
    releaseRaster(&b);
    releaseRaster(&c);
}

TEST(RasterStore, GroupsSharingASlotAreWrittenBackAndReloaded) {
    RasterFixture w(true);
    Raster r;
    ASSERT_TRUE(createRaster(&w.ws, &r, 496, 10));
    // Samples 0-7 and 488-495 are groups 0 and 61: both live in slot 0.
    for (int round = 0; round < 3; ++round) {
        for (int32_t i = 0; i < 8; ++i) {
            setSample(&r, i, 0, 10 * round + i);
            setSample(&r, 488 + i, 0, 100 + 10 * round + i);
        }
        for (int32_t i = 0; i < 8; ++i) {
            EXPECT_EQ(getSample(&r, i, 0), 10 * round + i);
            EXPECT_EQ(getSample(&r, 488 + i, 0), 100 + 10 * round + i);
        }
    }
    // What the file holds once slot 0 has been handed back to group 0.
    getSample(&r, 0, 0);
    const std::string file = w.host.contents(w.ws.spillFile);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint8_t>(file[488 + i]), 120 + i);
    releaseRaster(&r);
}

TEST(RasterStore, OversizedRastersAreRefusedBeforeAnyAllocation) {
    RasterFixture w(false);
    Raster r;
    const int before = w.host.allocCalls;
    EXPECT_FALSE(createRaster(&w.ws, &r, 32001, 1));
    EXPECT_FALSE(createRaster(&w.ws, &r, 1, 32001));
    EXPECT_FALSE(createCoefficientPlane(&w.ws, &r, 23001, 8));
    EXPECT_FALSE(createCoefficientPlane(&w.ws, &r, 8, 23001));
    EXPECT_EQ(w.host.allocCalls, before);
    EXPECT_EQ(r.store, nullptr);

    // A spill region must stay within the offsets a seek can reach.
    RasterFixture spilled(true);
    spilled.ws.spillEnd = 0x7FFFFFFFu - 64 * 64 + 1;
    EXPECT_FALSE(createRaster(&spilled.ws, &r, 64, 64));
    EXPECT_EQ(spilled.host.liveBlocks(), 0);
    EXPECT_EQ(spilled.host.writeCalls, 0);
    spilled.ws.spillEnd = 0;
    const FileHandle spillFile = spilled.ws.spillFile;
    spilled.ws.spillFile = nullptr;  // no spill file: only memory will do
    EXPECT_FALSE(createRaster(&spilled.ws, &r, 64, 64));
    EXPECT_EQ(spilled.host.liveBlocks(), 0);
    spilled.ws.spillFile = spillFile;
}

// Creating a spilled raster fails cleanly at every host call it makes, and a
// failing spill file during access reads 0 and drops the write.
TEST(RasterStore, HostFailuresLeaveNothingBehind) {
    auto run = [](TestHost& host) {
        refuseSampleBlocks(host);
        const HostCallbacks* cb = host.callbacks();
        ImageWorkspace ws{cb, cb->openTemp(cb->userData), 0};
        if (ws.spillFile == nullptr) return;
        Raster r;
        if (createRaster(&ws, &r, 600, 8)) {
            for (int32_t i = 0; i < 600 * 8; i += 5) setSample(&r, i % 600, i / 600, i);
            int32_t sum = 0;
            for (int32_t i = 0; i < 600 * 8; i += 3) sum += getSample(&r, i % 600, i / 600);
            EXPECT_GE(sum, 0);
            releaseRaster(&r);
        } else {
            EXPECT_EQ(r.store, nullptr);
        }
        cb->close(cb->userData, ws.spillFile);
    };
    TestHost clean;
    run(clean);
    sweepFaults(clean, {kAllocFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault},
                [&](TestHost& host, const FaultKind&, int) {
                    run(host);
                    EXPECT_EQ(host.leftovers(), "");
                });

    // A read that fails while a group loads: that read gives 0, later reads
    // of the group find it again.
    RasterFixture w(true);
    Raster r;
    ASSERT_TRUE(createRaster(&w.ws, &r, 600, 20));
    setSample(&r, 5, 0, 77);
    setSample(&r, 5 + 488, 0, 1);  // evicts the group of (5, 0)
    w.host.failRead = w.host.readCalls + 1;
    EXPECT_FALSE(w.ws.hostFailed);
    EXPECT_EQ(getSample(&r, 5, 0), 0);
    EXPECT_TRUE(w.ws.hostFailed);  // the pipeline drops the image
    EXPECT_EQ(getSample(&r, 5, 0), 77);
    releaseRaster(&r);
}

}  // namespace
}  // namespace norvo::test
