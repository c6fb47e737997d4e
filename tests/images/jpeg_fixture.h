// Decoding JPEG bytes on the test host, in memory or with every sample block
// refused (the rasters and coefficient planes then live in the spill file).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/images/image_decoders.h"
#include "engine/images/jpeg_state.h"
#include "tests/images/raster_fixture.h"

namespace norvo::test {

struct JpegResult {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> samples;  // row-major
    std::string leftovers;
    int allocCalls = 0, seekCalls = 0, readCalls = 0, writeCalls = 0;  // made by the decode
};

// Decodes the bytes on a fresh host; the host's faults and limits can be set
// by prepare before the decode.
template <class Prepare>
JpegResult decodeJpegBytes(const std::string& bytes, bool spill, Prepare prepare) {
    JpegResult out;
    {
        RasterFixture f(false);
        // Spilled: every block refused but the decoder's state and the
        // raster store records.
        if (spill)
            f.host.refuseAlloc = [](uint32_t size) {
                return size != sizeof(RasterStore) && size != sizeof(JpegDecoder);
            };
        f.host.setFile("in.jpg", bytes);
        const HostCallbacks* cb = f.host.callbacks();
        FileHandle h = cb->open(cb->userData, "in.jpg", 0);
        prepare(f.host);
        const TestHost& c = f.host;
        const int a0 = c.allocCalls, s0 = c.seekCalls, r0 = c.readCalls, w0 = c.writeCalls;
        Raster r;
        out.ok = decodeJpeg(&f.ws, h, &r);
        out.allocCalls = c.allocCalls - a0;
        out.seekCalls = c.seekCalls - s0;
        out.readCalls = c.readCalls - r0;
        out.writeCalls = c.writeCalls - w0;
        if (out.ok) {
            out.width = r.width;
            out.height = r.height;
            // (the samples of a huge image, mostly never written, are not gathered)
            for (uint32_t y = 0; y < r.height && uint64_t{r.width} * r.height <= (1u << 24); ++y)
                for (uint32_t x = 0; x < r.width; ++x)
                    out.samples.push_back(static_cast<uint8_t>(
                        getSample(&r, static_cast<int32_t>(x), static_cast<int32_t>(y))));
            releaseRaster(&r);
        }
        f.host.failAlloc = f.host.failOpen = f.host.failSeek = f.host.failRead = f.host.failWrite = 0;
        cb->close(cb->userData, h);
        f.host.refuseAlloc = nullptr;
        // The fixture closes the spill file as it goes; leftovers are read
        // with only that handle still open.
        out.leftovers = f.host.liveBlocks() != 0 ? "live blocks" : "";
    }
    return out;
}

inline JpegResult decodeJpegBytes(const std::string& bytes, bool spill = false) {
    return decodeJpegBytes(bytes, spill, [](TestHost&) {});
}

}  // namespace norvo::test
