#include <cstring>

#include "engine/images/jpeg_entropy.h"
#include "engine/images/jpeg_idct.h"
#include "engine/images/jpeg_scans.h"

namespace norvo {

void storeBlock(SampleSink* sink, uint32_t x0, uint32_t y0, const uint8_t* samples) {
    if (!sinkIsDirect(sink)) {
        for (uint32_t row = 0; row < 8; ++row)
            for (uint32_t col = 0; col < 8; ++col)
                putSample(sink, x0 + col, y0 + row, samples[row * 8 + col]);
        return;
    }
    Raster* raster = sink->raster;
    uint8_t* block = raster->store->block;
    if (block != nullptr && raster->kind == SampleKind::Grey8 && x0 + 8 <= raster->width &&
        y0 + 8 <= raster->height) {
        // A whole block inside an in-memory raster: rows of sample numbers
        // y * width + x, as setSample would store them.
        for (uint32_t row = 0; row < 8; ++row) {
            const uint32_t n = (y0 + row) * raster->width + x0;
            if (!chunkReady(raster->store, n)) initialiseChunk(raster, n);
            if (!chunkReady(raster->store, n + 7)) initialiseChunk(raster, n + 7);
            std::memcpy(block + n, samples + 8 * row, 8);
        }
        return;
    }
    for (uint32_t row = 0; row < 8; ++row)
        for (uint32_t col = 0; col < 8; ++col)
            setSample(raster, static_cast<int32_t>(x0 + col), static_cast<int32_t>(y0 + row),
                      samples[row * 8 + col]);
}

bool decodeSequential(JpegDecoder* d, SampleSink* sink) {
    const FrameComponent* output = &d->components[0];
    uint32_t outIndex = d->scanCount;
    for (uint32_t i = d->scanCount; i-- > 0;)
        if (d->scanComponents[i] == output) outIndex = i;
    if (outIndex == d->scanCount) return false;
    d->outputComponentId = output->id;
    const uint16_t* quant = d->quant[output->tq];

    const ScanLayout layout = layoutScan(d);
    d->restartCountdown = d->restartInterval;
    int32_t block[64];
    uint8_t samples[64];
    for (uint32_t r = 0; r < layout.mcusDown; ++r) {
        for (uint32_t q = 0; q < layout.mcusAcross; ++q) {
            if (!restartIfDue(d)) return true;
            for (uint32_t i = 0; i < d->scanCount; ++i) {
                const FrameComponent* c = d->scanComponents[i];
                const uint32_t bh = layout.interleaved ? c->h : 1, bv = layout.interleaved ? c->v : 1;
                for (uint32_t v = 0; v < bv; ++v) {
                    for (uint32_t h = 0; h < bh; ++h) {
                        if (!decodeBlockSequential(d, i, block)) return true;
                        if (i != outIndex) continue;
                        inverseDct(block, quant, samples);
                        storeBlock(sink, 8 * (q * bh + h), 8 * (r * bv + v), samples);
                    }
                }
            }
            countMcu(d);
        }
    }
    return true;
}

}  // namespace norvo
