// Rasters for image tests: a test host whose workspace keeps samples in
// memory, or one that refuses sample-sized blocks so they go to the spill
// file; grids of samples in and out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/images/raster.h"
#include "tests/support/test_host.h"

namespace norvo::test {

// Makes a host refuse every block but the raster store records, so that
// the samples of every raster go to the spill file.
inline void refuseSampleBlocks(TestHost& host) {
    host.refuseAlloc = [](uint32_t size) { return size != sizeof(RasterStore); };
}

struct RasterFixture {
    TestHost host;
    ImageWorkspace ws{};
    explicit RasterFixture(bool spill) {
        const HostCallbacks* cb = host.callbacks();
        ws = {cb, cb->openTemp(cb->userData), 0};
        if (spill) refuseSampleBlocks(host);
    }
    ~RasterFixture() { host.callbacks()->close(host.callbacks()->userData, ws.spillFile); }

    // A raster holding the grid ([row][column]).
    Raster make(const std::vector<std::vector<int32_t>>& rows) {
        Raster r;
        const uint32_t h = static_cast<uint32_t>(rows.size());
        const uint32_t w = h == 0 ? 0 : static_cast<uint32_t>(rows[0].size());
        EXPECT_TRUE(createRaster(&ws, &r, w, h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) setSample(&r, x, y, rows[y][x]);
        return r;
    }

    std::vector<std::vector<int32_t>> read(Raster* r) {
        std::vector<std::vector<int32_t>> out(r->height, std::vector<int32_t>(r->width));
        for (uint32_t y = 0; y < r->height; ++y)
            for (uint32_t x = 0; x < r->width; ++x) out[y][x] = getSample(r, x, y);
        return out;
    }
};

}  // namespace norvo::test
