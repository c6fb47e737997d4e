// Scaling, contrast, dithering and quantisation, on rasters in memory and in
// the spill file.
#include "engine/images/image_processing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/images/raster_fixture.h"

namespace norvo::test {
namespace {

using Grid = std::vector<std::vector<int32_t>>;  // [row][column]

// The weight of source index c for output cell k of n over a side of size
// full, as the overlap of [c, c + 1) with [k full / n, (k + 1) full / n)
// measured in units of 1/n.
int64_t overlap(int64_t c, int64_t k, int64_t n, int64_t full) {
    const int64_t lo = std::max(c * n, k * full), hi = std::min((c + 1) * n, (k + 1) * full);
    return hi > lo ? hi - lo : 0;
}

// Area averaging computed from the overlaps directly.
Grid referenceScale(const Grid& src, uint32_t nw) {
    const int64_t h = static_cast<int64_t>(src.size()), w = static_cast<int64_t>(src[0].size());
    const int64_t nh = (nw * h + w - 1) / w;
    Grid out(nh, std::vector<int32_t>(nw));
    for (int64_t i = 0; i < nh; ++i)
        for (int64_t j = 0; j < nw; ++j) {
            int64_t sum = 0, weights = 0;
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    const int64_t wt = overlap(x, j, nw, w) * overlap(y, i, nh, h);
                    sum += wt * src[y][x];
                    weights += wt;
                }
            EXPECT_EQ(weights, w * h);
            out[i][j] = static_cast<int32_t>(sum / weights + (2 * (sum % weights) >= weights ? 1 : 0));
        }
    return out;
}

Grid noise(uint32_t w, uint32_t h, uint32_t seed) {
    Grid g(h, std::vector<int32_t>(w));
    for (auto& row : g)
        for (auto& v : row) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<int32_t>((seed >> 16) & 0xFF);
        }
    return g;
}

class ProcessingOnBothStores : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Store, ProcessingOnBothStores, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Spilled" : "InMemory"; });

TEST_P(ProcessingOnBothStores, ScalingAveragesTheCoveredAreaExactly) {
    struct Case {
        uint32_t w, h, nw, nh;
    };
    // Odd ratios, a single row or column, halves, and the spill-sized image.
    const Case cases[] = {{3, 3, 2, 2},    {5, 7, 3, 5},     {17, 9, 4, 3},  {9, 1, 2, 1},      {2, 9, 1, 5},
                          {100, 3, 99, 3}, {91, 67, 13, 10}, {80, 60, 7, 6}, {300, 20, 156, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.nw));
        RasterFixture f(GetParam());
        const Grid src = noise(c.w, c.h, c.w * 31 + c.h);
        Raster r = f.make(src);
        EXPECT_EQ(scaleToWidth(&r, c.nw), c.nh);
        EXPECT_EQ(r.width, c.nw);
        EXPECT_EQ(r.height, c.nh);
        EXPECT_EQ(f.read(&r), referenceScale(src, c.nw));
        releaseRaster(&r);
    }
}

TEST_P(ProcessingOnBothStores, ScalingWorkedCases) {
    RasterFixture f(GetParam());
    // 3 x 3 to 2: output (0, 0) weighs (0, 0) by 4, (1, 0) and (0, 1) by 2,
    // (1, 1) by 1, out of 9.
    Raster r = f.make({{90, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    scaleToWidth(&r, 2);
    EXPECT_EQ(f.read(&r)[0][0], 40);  // 4 x 90 / 9
    releaseRaster(&r);
    r = f.make({{0, 0, 0}, {0, 90, 0}, {0, 0, 0}});
    scaleToWidth(&r, 2);
    EXPECT_EQ(f.read(&r), (Grid{{10, 10}, {10, 10}}));
    releaseRaster(&r);

    r = f.make({{0, 255}});
    EXPECT_EQ(scaleToWidth(&r, 1), 1u);
    EXPECT_EQ(f.read(&r), (Grid{{128}}));  // 127.5 rounds up
    releaseRaster(&r);

    r = f.make(Grid(200, std::vector<int32_t>(300, 77)));
    EXPECT_EQ(scaleToWidth(&r, 156), 104u);
    EXPECT_EQ(f.read(&r), Grid(104, std::vector<int32_t>(156, 77)));  // no rounding drift
    releaseRaster(&r);
    r = f.make(Grid(200, std::vector<int32_t>(301, 5)));
    EXPECT_EQ(scaleToWidth(&r, 156), 104u);  // 103.65 rounded up
    releaseRaster(&r);

    const Grid src = noise(6, 4, 1);
    r = f.make(src);
    EXPECT_EQ(scaleToWidth(&r, 6), 4u);
    EXPECT_EQ(scaleToWidth(&r, 9), 4u);
    EXPECT_EQ(f.read(&r), src);
    releaseRaster(&r);
}

TEST_P(ProcessingOnBothStores, ContrastAndQuantisation) {
    RasterFixture f(GetParam());
    Raster r = f.make({{0, 1, 38, 39, 67, 127, 128, 171, 211, 212, 254, 255}});
    applyContrast(&r);
    EXPECT_EQ(f.read(&r), (Grid{{0, 1, 1, 2, 30, 88, 89, 164, 251, 254, 254, 255}}));
    releaseRaster(&r);

    r = f.make({{0, 1, 126, 127, 128, 129, 254, 255}});
    quantizeTwoLevels(&r);
    EXPECT_EQ(f.read(&r), (Grid{{0, 0, 0, 0, 255, 255, 255, 255}}));
    releaseRaster(&r);
}

TEST_P(ProcessingOnBothStores, DitheringSpreadsTheErrorInSerpentineOrder) {
    RasterFixture f(GetParam());
    // Worked by hand: row 0 right to left from (2, 0) with error -127, row 1
    // left to right; shares truncate toward zero.
    Raster r = f.make(Grid(2, std::vector<int32_t>(3, 128)));
    diffuseError(&r);
    EXPECT_EQ(f.read(&r), (Grid{{135, 104, 128}, {109, 144, 97}}));
    quantizeTwoLevels(&r);
    EXPECT_EQ(f.read(&r), (Grid{{255, 0, 255}, {0, 255, 0}}));
    releaseRaster(&r);

    // Neighbours are clamped as they are stored: 250 + 8 x 5 / 42 stays 250
    // (share 0), 254 + 8 x 120 / 42 stops at 255.
    r = f.make({{254, 120}});
    diffuseError(&r);
    EXPECT_EQ(f.read(&r), (Grid{{255, 120}}));
    releaseRaster(&r);

    // Black and white stays as it is.
    Grid bw = noise(23, 9, 7);
    for (auto& row : bw)
        for (auto& v : row) v = v < 128 ? 0 : 255;
    r = f.make(bw);
    diffuseError(&r);
    EXPECT_EQ(f.read(&r), bw);
    releaseRaster(&r);

    // Uniform middle grey becomes about half black, white at the top right.
    r = f.make(Grid(64, std::vector<int32_t>(64, 128)));
    diffuseError(&r);
    quantizeTwoLevels(&r);
    const Grid out = f.read(&r);
    EXPECT_EQ(out[0][63], 255);
    int black = 0;
    for (const auto& row : out)
        for (int32_t v : row) black += v == 0;
    EXPECT_NEAR(black, 64 * 64 / 2, 64 * 64 / 20);
    releaseRaster(&r);
}

// The whole chain gives the same samples from either store.
TEST(ImageProcessing, SpilledAndInMemoryRastersEndAlike) {
    const Grid src = noise(211, 97, 3);
    Grid results[2];
    for (bool spill : {false, true}) {
        RasterFixture f(spill);
        Raster r = f.make(src);
        ASSERT_EQ(r.store->spillBase != -1, spill);
        scaleToWidth(&r, 150);
        applyContrast(&r);
        diffuseError(&r);
        quantizeTwoLevels(&r);
        results[spill] = f.read(&r);
        releaseRaster(&r);
    }
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace norvo::test
