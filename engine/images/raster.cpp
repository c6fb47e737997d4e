/*
 * Creates, fills and frees the sample stores behind the raster accessors, in host memory or, when
 * that is refused, in a region of the spill file. Single spilled samples pass through the slot
 * cache by way of loadGroup, while runs go straight to the file. Both paths rely on the ready
 * bits, which must be set by initialiseChunk before a chunk's bytes mean anything. Spill failures
 * are recorded in the workspace's hostFailed, because several of these functions return no status.
 */
#include "engine/images/raster.h"

#include "engine/core/host_io.h"

namespace norvo {

// 101 becomes 104, and 104 stays 104.
static uint32_t roundUp8(uint32_t v) { return (v + 7u) & ~7u; }

// Reserves the samples' region in the spill file from spillEnd on. Nothing is
// written yet: the region's bytes are written as the samples are initialised.
static bool spillSamples(ImageWorkspace* ws, RasterStore* s, uint32_t bytes) {
    // spillEnd is checked against the limit first, so that the subtraction after it cannot wrap
    // below zero.
    if (ws->spillFile == nullptr || ws->spillEnd > kMaxFileOffset || bytes > kMaxFileOffset - ws->spillEnd)
        return false;
    s->spillBase = static_cast<int32_t>(ws->spillEnd);
    // The store comes from the allocator with arbitrary contents. Without this a stray tag could
    // match a group that was never loaded.
    for (int i = 0; i < kSampleCacheSlots; ++i) {
        s->cache.tag[i] = -1;
        s->cache.dirty[i] = 0;
    }
    ws->spillEnd += bytes;
    return true;
}

void readyAllChunks(Raster* raster) {
    RasterStore* s = raster->store;
    if (s == nullptr || s->block == nullptr) return;
    for (uint32_t n = 0; n < s->reserved; n += 1u << kChunkShift)
        if (!chunkReady(s, n)) initialiseChunk(raster, n);
}

void initialiseChunk(Raster* raster, uint32_t n) {
    RasterStore* s = raster->store;
    const uint32_t c = n >> kChunkShift;
    // One byte serves eight chunks: sample 700000 is in chunk 10, which is bit 2 of byte 1. The
    // bit is set before the zeros are written and stays set if that write fails; hostFailed then
    // tells.
    s->ready[c >> 3] = static_cast<uint8_t>(s->ready[c >> 3] | (1u << (c & 7)));
    const uint32_t from = c << kChunkShift;
    // The last chunk may be short: a 320 x 240 raster reserves 76800 samples, so chunk 1 runs from
    // 65536 to 76800 and holds 11264.
    const uint32_t end = s->reserved - from > (1u << kChunkShift) ? from + (1u << kChunkShift) : s->reserved;
    if (s->block != nullptr) {
        std::memset(s->block + static_cast<size_t>(from) * s->bytesPerSample, 0,
                    static_cast<size_t>(end - from) * s->bytesPerSample);
        return;
    }
    // The cache never holds a group of a chunk that was not ready (those
    // read 0 without a load), so the file's zeros are all it needs.
    ImageWorkspace* ws = s->owner;
    const HostCallbacks* host = ws->host;
    const uint32_t bytes = (end - from) * s->bytesPerSample;
    uint8_t zeros[512] = {};
    if (!seekTo(host, ws->spillFile, s->spillBase + static_cast<int32_t>(from * s->bytesPerSample))) {
        ws->hostFailed = true;
        return;
    }
    // One seek serves all pieces, as each write continues where the last ended. The 11264 bytes of
    // the example above take 22 pieces.
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t k = bytes - done < 512 ? bytes - done : 512u;
        if (!writeExact(host, ws->spillFile, k, zeros)) {
            ws->hostFailed = true;
            return;
        }
        done += k;
    }
}

uint8_t* readyRun(Raster* raster, uint32_t n, uint32_t count) {
    RasterStore* s = raster->store;
    if (s->block == nullptr) return nullptr;
    // For an empty run at sample 0, n + count - 1 would wrap to the largest number and the loop
    // would walk far past the ready bits.
    if (count > 0) {
        for (uint32_t c = n >> kChunkShift; c <= (n + count - 1) >> kChunkShift; ++c)
            if (!chunkReady(s, c << kChunkShift)) initialiseChunk(raster, c << kChunkShift);
    }
    return s->block + static_cast<size_t>(n) * s->bytesPerSample;
}

bool readSpilledRun(Raster* raster, uint32_t n, uint32_t count, uint8_t* out) {
    RasterStore* s = raster->store;
    ImageWorkspace* ws = s->owner;
    if (!imageStillWanted(ws)) return false;
    const uint32_t bps = s->bytesPerSample;
    for (uint32_t done = 0; done < count;) {
        // The part of the run in the chunk of sample n + done.
        const uint32_t at = n + done;
        // A run of 1000 samples from 65000 on splits into 536 up to the chunk's end at 65536 and
        // 464 after it, because each chunk may or may not be ready.
        const uint32_t chunkEnd = ((at >> kChunkShift) + 1) << kChunkShift;
        const uint32_t k = count - done < chunkEnd - at ? count - done : chunkEnd - at;
        if (!chunkReady(s, at)) {
            std::memset(out + static_cast<size_t>(done) * bps, 0, static_cast<size_t>(k) * bps);
        } else if (!seekTo(ws->host, ws->spillFile, s->spillBase + static_cast<int32_t>(at * bps)) ||
                   !readExact(ws->host, ws->spillFile, k * bps, out + static_cast<size_t>(done) * bps)) {
            ws->hostFailed = true;
            return false;
        }
        done += k;
    }
    return true;
}

bool writeSpilledRun(Raster* raster, uint32_t n, uint32_t count, const uint8_t* in) {
    RasterStore* s = raster->store;
    ImageWorkspace* ws = s->owner;
    // An empty run succeeds unless the host has canceled, and it must leave before the loop, where
    // n + count - 1 could wrap.
    if (!imageStillWanted(ws) || count == 0) return !ws->canceled;
    for (uint32_t c = n >> kChunkShift; c <= (n + count - 1) >> kChunkShift; ++c)
        if (!chunkReady(s, c << kChunkShift)) initialiseChunk(raster, c << kChunkShift);
    // initialiseChunk returns nothing, so its failure shows only here. It also moves the file
    // position, which is why the seek for the run comes afterwards.
    if (ws->hostFailed) return false;
    const uint32_t bps = s->bytesPerSample;
    if (!seekTo(ws->host, ws->spillFile, s->spillBase + static_cast<int32_t>(n * bps)) ||
        !writeExact(ws->host, ws->spillFile, count * bps, in)) {
        ws->hostFailed = true;
        return false;
    }
    return true;
}

// The raster's fields are assigned only once the samples have a home, so a failed call leaves the
// raster as it was. An earlier refusal text is kept rather than replaced.
static bool create(ImageWorkspace* ws, Raster* raster, uint32_t width, uint32_t height, SampleKind kind,
                   uint32_t limit) {
    if (width > limit || height > limit) {
        if (ws->refusal.empty()) ws->refusal.add("wider or taller than ").add(limit).add(" pixels");
        return false;
    }
    const HostCallbacks* host = ws->host;
    RasterStore* s = static_cast<RasterStore*>(host->alloc(host->userData, sizeof(RasterStore)));
    if (s == nullptr) return false;
    s->owner = ws;
    s->bytesPerSample = kind == SampleKind::Grey8 ? 1 : 2;
    // At most 32000^2 or 2 x 23000^2 bytes: well inside 32 bits.
    s->reserved = roundUp8(width) * roundUp8(height);
    // Clear bits make every sample read 0, so the block itself can stay unfilled until something
    // is written.
    std::memset(s->ready, 0, sizeof s->ready);
    const uint32_t bytes = s->reserved * s->bytesPerSample;
    s->block = static_cast<uint8_t*>(host->alloc(host->userData, bytes));
    if (s->block != nullptr) {
        s->spillBase = -1;
    } else if (!spillSamples(ws, s, bytes)) {
        host->free(host->userData, s);
        return false;
    }
    raster->store = s;
    raster->kind = kind;
    raster->reduced = 0;
    raster->width = width;
    raster->height = height;
    return true;
}

bool createRaster(ImageWorkspace* workspace, Raster* raster, uint32_t width, uint32_t height) {
    return create(workspace, raster, width, height, SampleKind::Grey8, kMaxGreyRasterSide);
}

bool createCoefficientPlane(ImageWorkspace* workspace, Raster* raster, uint32_t width, uint32_t height) {
    return create(workspace, raster, width, height, SampleKind::Coefficient16, kMaxCoefficientPlaneSide);
}

// Clearing the store pointer makes a second call do nothing. spillEnd is not lowered, so the
// region of a spilled raster is not handed out again.
void releaseRaster(Raster* raster) {
    RasterStore* s = raster->store;
    if (s != nullptr) {
        const HostCallbacks* host = s->owner->host;
        if (s->block != nullptr) host->free(host->userData, s->block);
        host->free(host->userData, s);
    }
    raster->store = nullptr;
    raster->width = 0;
    raster->height = 0;
    raster->reduced = 0;
}

// Makes the slot of sample n hold its group; the slot number, or -1 when the
// spill file failed (the slot then holds nothing, or still its dirty group).
static int loadGroup(RasterStore* s, uint32_t n) {
    // Sample 1000 is in group 125, which goes to slot 3; sample 512, in group 64, goes there too,
    // so alternating between them reloads the slot each time.
    const int slot = static_cast<int>((n / 8) % kSampleCacheSlots);
    const int32_t g = static_cast<int32_t>(n & ~7u);
    SampleCache& c = s->cache;
    if (c.tag[slot] == g) return slot;
    if (!imageStillWanted(s->owner)) return -1;  // canceled: as if the spill file failed, but quickly
    const HostCallbacks* host = s->owner->host;
    FileHandle f = s->owner->spillFile;
    const uint32_t groupBytes = 8 * s->bytesPerSample;
    // The old group must reach the file before the read below overwrites its only copy. If writing
    // fails, tag and dirty mark stay, so the slot still holds valid samples.
    if (c.dirty[slot]) {
        const int32_t at = s->spillBase + c.tag[slot] * static_cast<int32_t>(s->bytesPerSample);
        if (!seekTo(host, f, at) || !writeExact(host, f, groupBytes, c.slot[slot])) {
            s->owner->hostFailed = true;
            return -1;
        }
        c.dirty[slot] = 0;
    }
    const int32_t at = s->spillBase + g * static_cast<int32_t>(s->bytesPerSample);
    if (!seekTo(host, f, at) || !readExact(host, f, groupBytes, c.slot[slot])) {
        s->owner->hostFailed = true;
        // A failed read may have overwritten part of the slot, so it must no longer match any
        // group.
        c.tag[slot] = -1;
        return -1;
    }
    c.tag[slot] = g;
    return slot;
}

int32_t getSpilledSample(Raster* raster, uint32_t n) {
    RasterStore* s = raster->store;
    const int slot = loadGroup(s, n);
    // A failed or canceled load yields 0, which looks like a real sample; callers learn of it from
    // the workspace's state.
    if (slot < 0) return 0;
    const uint8_t* p = s->cache.slot[slot];
    if (raster->kind == SampleKind::Grey8) return p[n & 7];
    int16_t v;
    std::memcpy(&v, p + 2 * (n & 7), 2);
    return v;
}

void setSpilledSample(Raster* raster, uint32_t n, int32_t value) {
    RasterStore* s = raster->store;
    // Even a store loads the group first, because write-back later writes all 8 samples and would
    // otherwise spoil the other seven. If loading fails, the value is dropped.
    const int slot = loadGroup(s, n);
    if (slot < 0) return;
    uint8_t* p = s->cache.slot[slot];
    if (raster->kind == SampleKind::Grey8) {
        p[n & 7] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    } else {
        // Values wrap rather than clamp: 40000 is kept as -25536.
        const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(value));
        std::memcpy(p + 2 * (n & 7), &v, 2);
    }
    // From here on the file is out of date for this group until loadGroup evicts it.
    s->cache.dirty[slot] = 1;
}

}  // namespace norvo
