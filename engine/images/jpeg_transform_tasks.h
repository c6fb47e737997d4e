// The inverse transform of decoded blocks as parallel tasks.
//
// ALGORITHM
// Every block's samples depend on its own coefficients only, and every
// block covers its own samples of the raster, so the blocks of a frame may
// be transformed and stored in any order, on any thread, with the same
// raster as the result. The scan decoders hand over runs of blocks, which
// are cut into chunks, one task each, through the host's runTasks slot.
//
// A task may only touch memory: a raster that lives in the spill file is
// reached through the host, so its blocks are transformed on the calling
// thread instead (rasterInMemory says which).
#pragma once

#include <cstdint>

#include "engine/core/host_io.h"
#include "engine/images/jpeg_state.h"

namespace norvo {

// One decoded block: its coefficients in natural order and the raster
// position of its top-left sample.
struct CoefficientBlock {
    int32_t coefficients[64];
    uint32_t x0, y0;
};

// Tasks a run of blocks is cut into at most.
constexpr uint32_t kTransformChunks = 32;

// Where a run's blocks go: a raster of the image's size, or (raster null)
// a strip of image rows from top on, stride samples apart, that holds every
// block of the run whole.
struct BlockTarget {
    Raster* raster;
    uint8_t* strip;
    uint32_t stride, top;
};

// One task: blocks [first, end) of a run, transformed and stored.
struct TransformChunk {
    const CoefficientBlock* blocks;
    uint32_t first, end;
    const uint16_t* quant;
    BlockTarget target;
};

// Whether the raster's samples are in a memory block, so that tasks may
// store into it.
bool rasterInMemory(Raster* raster);

// The task of one chunk.
void transformChunk(void* chunk);

// Cuts blocks 0 .. count - 1 of a run into at most kTransformChunks chunks
// that transform them into target with quant: writes the chunks to chunks
// and a call of transformChunk on each to calls, and returns how many there
// are.
uint32_t cutTransformChunks(const CoefficientBlock* blocks, uint32_t count, const uint16_t* quant,
                            const BlockTarget& target, TransformChunk* chunks, TaskCall* calls);

}  // namespace norvo
