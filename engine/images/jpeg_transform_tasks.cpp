/*
 * Splits a run of decoded blocks into index ranges and fills one task per range, each turning
 * coefficients into samples and storing them. Nothing runs here: the caller gets the calls and
 * their count. For a raster target rasterInMemory comes first, since it also prepares the memory
 * the tasks store into.
 */
#include "engine/images/jpeg_transform_tasks.h"

#include <cstring>

#include "engine/images/jpeg_idct.h"
#include "engine/images/jpeg_scans.h"

namespace norvo {

bool rasterInMemory(Raster* raster) {
    if (raster->store == nullptr || raster->store->block == nullptr) return false;
    // With every ready bit set beforehand, no task has to change the shared ready bytes or zero a
    // chunk that another task has already stored into.
    readyAllChunks(raster);
    return true;
}

void transformChunk(void* arg) {
    const TransformChunk* c = static_cast<const TransformChunk*>(arg);
    uint8_t samples[64];
    for (uint32_t i = c->first; i < c->end; ++i) {
        const CoefficientBlock& b = c->blocks[i];
        inverseDct(b.coefficients, c->quant, samples);
        if (c->target.raster != nullptr) {
            storeBlockInRaster(c->target.raster, b.x0, b.y0, samples);
        } else {
            uint8_t* at =
                c->target.strip + static_cast<size_t>(b.y0 - c->target.top) * c->target.stride + b.x0;
            for (uint32_t row = 0; row < 8; ++row)
                std::memcpy(at + row * c->target.stride, samples + 8 * row, 8);
        }
    }
}

uint32_t cutTransformChunks(const CoefficientBlock* blocks, uint32_t count, const uint16_t* quant,
                            const BlockTarget& target, TransformChunk* chunks, TaskCall* calls) {
    if (count == 0) return 0;
    // With 100 blocks, per is 4 and 25 chunks result.
    const uint32_t per = ceilDiv(count, kTransformChunks);
    uint32_t n = 0;
    for (uint32_t first = 0; first < count; first += per, ++n) {
        chunks[n] = TransformChunk{blocks, first, first + per < count ? first + per : count, quant, target};
        // Each call points into chunks, so that array must outlive the tasks.
        calls[n] = TaskCall{transformChunk, &chunks[n]};
    }
    return n;
}

}  // namespace norvo
