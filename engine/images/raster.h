// The grey sample store every image is decoded into and processed on.
//
// ALGORITHM
// A Raster is a grid of samples addressed by column x and row y; sample
// (x, y) is sample number n = y * width + x with the current width. Space for
// W8 x H8 samples is reserved at creation (the created width and height
// rounded up to multiples of 8), so whole 8 x 8 blocks and every later,
// smaller size fit. Two kinds exist: 8-bit grey samples (0 black .. 255
// white), which every decoder delivers, and signed 16-bit samples, which
// serve as coefficient planes.
//
// The samples live in one block from the host's allocator when the host
// grants it. When it refuses, they live in a region of the workspace's spill
// file, reached through a write-back SampleCache of 61 slots: each slot holds
// the group of 8 consecutive samples that starts at a multiple of 8, and the
// group beginning at sample n always goes to slot (n / 8) mod 61 (direct
// mapped). A missed group is loaded after the slot's dirty group, if any, is
// written back. Both stores give identical samples; callers only ever use the
// accessors below and never learn where the samples are.
//
// Samples are made 0 lazily, in chunks of 65536: a store keeps one bit per
// chunk, a sample of a chunk whose bit is clear reads 0 without being
// touched, and the first write into a chunk initialises the whole chunk (in
// memory with a fill, in the spill file with zero bytes written over its
// region) and sets the bit. A raster whose declared size the data never
// fill thus costs only the chunks that were written, in memory pages and in
// spill-file bytes, wherever in the raster they lie.
//
// 16-bit samples are kept in host byte order, in memory and in the spill file
// alike (the spill file is private to one conversion).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/host.h"
#include "engine/images/image_workspace.h"

namespace norvo {

enum class SampleKind : uint8_t { Grey8 = 1, Coefficient16 = 2 };

// The largest rasters: sizes above these are refused before anything is
// allocated.
constexpr uint32_t kMaxGreyRasterSide = 32000;
constexpr uint32_t kMaxCoefficientPlaneSide = 23000;

constexpr int kSampleCacheSlots = 61;

// Samples are initialised in chunks of 2^16 (a multiple of the cache's
// groups of 8); the largest raster has this many chunks.
constexpr uint32_t kChunkShift = 16;
constexpr uint32_t kMaxChunks =
    (kMaxGreyRasterSide * kMaxGreyRasterSide + (1u << kChunkShift) - 1) >> kChunkShift;

// The write-back cache of a spilled raster.
struct SampleCache {
    uint8_t slot[kSampleCacheSlots][16];  // 8 samples of 1 or 2 bytes
    int32_t tag[kSampleCacheSlots];       // first sample number held, -1 = empty
    int32_t dirty[kSampleCacheSlots];     // changed since loaded
};

// One per raster, allocated from the host.
struct RasterStore {
    ImageWorkspace* owner;
    int32_t spillBase;  // -1: samples in the block; else the spill offset of sample 0
    uint8_t* block;     // the samples when in memory, else null
    uint32_t bytesPerSample;
    uint32_t reserved;                    // W8 x H8, the samples the store has room for
    uint8_t ready[(kMaxChunks + 7) / 8];  // bit c: chunk c was initialised; the others read 0
    SampleCache cache;
};

struct Raster {
    RasterStore* store = nullptr;
    int32_t bilevel = 0;  // kept for the decoders and the pipeline; the store ignores it
    uint32_t width = 0;
    uint32_t height = 0;
    SampleKind kind = SampleKind::Grey8;
    // Set by a decoder that delivered the raster already reduced to the
    // fitted width (see sample_sink.h): fitting does not scale it again.
    int32_t reduced = 0;
};

// An 8-bit raster of the given size, every sample 0. False for a side above
// kMaxGreyRasterSide, or when neither memory nor the spill file can hold it;
// then nothing is left allocated.
bool createRaster(ImageWorkspace* workspace, Raster* raster, uint32_t width, uint32_t height);

// A 16-bit raster of the given size, every sample 0; as createRaster, with
// the limit kMaxCoefficientPlaneSide.
bool createCoefficientPlane(ImageWorkspace* workspace, Raster* raster, uint32_t width, uint32_t height);

// Frees the samples and the store; width and height become 0. Harmless on a
// raster that holds nothing. Spilled samples are abandoned, not written back.
void releaseRaster(Raster* raster);

// The spill-file side of the accessors (raster.cpp).
int32_t getSpilledSample(Raster* raster, uint32_t n);
void setSpilledSample(Raster* raster, uint32_t n, int32_t value);

// True when the chunk of sample n was initialised.
inline bool chunkReady(const RasterStore* s, uint32_t n) {
    const uint32_t c = n >> kChunkShift;
    return (s->ready[c >> 3] >> (c & 7)) & 1;
}

// Initialises the chunk of sample n and marks it ready (raster.cpp). IN
// assertion: n < reserved.
void initialiseChunk(Raster* raster, uint32_t n);

// Makes every chunk of a raster in memory ready, for code that reads and
// writes its block directly rather than through the accessors. Nothing for
// a spilled raster.
void readyAllChunks(Raster* raster);

// Runs of samples, for code that walks a raster in order of sample numbers
// and only ever reaches it this way, never through the accessors below
// (whose cache would not see the runs). Every run lies within the reserved
// samples.
//
// The memory of samples [n, n + count) of a raster in memory, every chunk
// of it made ready; null for a spilled raster.
uint8_t* readyRun(Raster* raster, uint32_t n, uint32_t count);

// Copies samples [n, n + count) of a spilled raster into out (count x
// bytesPerSample bytes; a chunk never initialised reads as zeros), or
// writes them from in, initialising the chunks first. Each run is one
// chance for the host to cancel. False when the spill file failed
// (hostFailed is then set) or the host canceled.
bool readSpilledRun(Raster* raster, uint32_t n, uint32_t count, uint8_t* out);
bool writeSpilledRun(Raster* raster, uint32_t n, uint32_t count, const uint8_t* in);

// Sample n without bounds check, from whichever store holds it.
inline int32_t getSampleAtNumber(Raster* r, uint32_t n) {
    RasterStore* s = r->store;
    if (!chunkReady(s, n)) return 0;
    if (s->block == nullptr) return getSpilledSample(r, n);
    if (r->kind == SampleKind::Grey8) return s->block[n];
    int16_t v;
    std::memcpy(&v, s->block + 2 * static_cast<size_t>(n), 2);
    return v;
}

// Stores sample n without bounds check: an 8-bit raster clamps to 0..255, a
// 16-bit one keeps the low 16 bits.
inline void setSampleAtNumber(Raster* r, uint32_t n, int32_t value) {
    RasterStore* s = r->store;
    if (!chunkReady(s, n)) initialiseChunk(r, n);
    if (s->block == nullptr) {
        setSpilledSample(r, n, value);
    } else if (r->kind == SampleKind::Grey8) {
        s->block[n] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    } else {
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(value));
        std::memcpy(s->block + 2 * static_cast<size_t>(n), &v, 2);
    }
}

// Sample (x, y): 0 .. 255 for 8-bit rasters, -32768 .. 32767 for 16-bit
// ones; 0 outside the current size.
inline int32_t getSample(Raster* r, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= r->width || static_cast<uint32_t>(y) >= r->height)
        return 0;
    return getSampleAtNumber(r, static_cast<uint32_t>(y) * r->width + static_cast<uint32_t>(x));
}

// Stores sample (x, y) (clamped as setSampleAtNumber); ignored outside the
// current size.
inline void setSample(Raster* r, int32_t x, int32_t y, int32_t value) {
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= r->width || static_cast<uint32_t>(y) >= r->height)
        return;
    setSampleAtNumber(r, static_cast<uint32_t>(y) * r->width + static_cast<uint32_t>(x), value);
}

// Stores at sample number y * stride + x, clamped, without bounds check: for
// the scaler, which writes the smaller image into the space it reads from.
// IN assertion: y * stride + x lies within the reserved W8 x H8 samples.
inline void setSampleAtIndex(Raster* r, uint32_t stride, uint32_t x, uint32_t y, int32_t value) {
    setSampleAtNumber(r, y * stride + x, value);
}

}  // namespace norvo
