#include <cstring>
#include <new>

#include "engine/core/host_io.h"
#include "engine/images/jpeg_entropy.h"
#include "engine/images/jpeg_idct.h"
#include "engine/images/jpeg_scans.h"
#include "engine/images/jpeg_transform_tasks.h"

namespace norvo {

void storeBlock(SampleSink* sink, uint32_t x0, uint32_t y0, const uint8_t* samples) {
    if (!sinkIsDirect(sink)) {
        uint32_t columns[8];
        addRectToSums(sink, x0, y0, 8, 8, samples, 8, columns);
        return;
    }
    storeBlockInRaster(sink->raster, x0, y0, samples);
}

void storeBlockInRaster(Raster* raster, uint32_t x0, uint32_t y0, const uint8_t* samples) {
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

namespace {

// Blocks of the output component a band holds, about.
constexpr uint32_t kBandBlocks = 4096;

// Decoded blocks of the output component, in decode order, from MCU rows
// [firstRow, endRow) (the last one perhaps cut short by a data error).
struct Band {
    CoefficientBlock* blocks;
    uint32_t count;
    uint32_t firstRow, endRow;
};

// The decoding task: the next rowsPerBand MCU rows into band.
struct BandDecode {
    JpegDecoder* d;
    const ScanLayout* layout;
    uint32_t outIndex;
    uint32_t nextRow, rowsPerBand;
    Band* band;
    bool ended;  // a data error, or the last MCU row decoded: no band follows
};

// The reducing task: the strip of a transformed band into the sink's sums.
struct BandReduce {
    SampleSink* sink;
    const uint8_t* strip;
    uint32_t stride, top, rows;
    uint32_t* columns;
};

void reduceBand(void* arg) {
    const BandReduce* t = static_cast<const BandReduce*>(arg);
    addRectToSums(t->sink, 0, t->top, t->stride, t->rows, t->strip, t->stride, t->columns);
}

// What the bands share, in one host block before the two bands' blocks (and,
// for a reducing sink, the two strips and the column sums).
struct BandPipeline {
    BandDecode decode;
    BandReduce reduce;
    TransformChunk chunks[kTransformChunks];
    TaskCall calls[kTransformChunks + 2];
    void* args[kTransformChunks + 2];
};

// The blocks of the output component in each MCU.
uint32_t outputBlocksPerMcu(const JpegDecoder* d, const ScanLayout& layout, uint32_t outIndex) {
    const FrameComponent* c = d->scanComponents[outIndex];
    return layout.interleaved ? c->h * c->v : 1;
}

void decodeBand(void* arg) {
    BandDecode* t = static_cast<BandDecode*>(arg);
    JpegDecoder* d = t->d;
    const ScanLayout& layout = *t->layout;
    Band* band = t->band;
    band->count = 0;
    band->firstRow = band->endRow = t->nextRow;
    const uint32_t end =
        t->nextRow + t->rowsPerBand < layout.mcusDown ? t->nextRow + t->rowsPerBand : layout.mcusDown;
    for (uint32_t r = t->nextRow; r < end; ++r) {
        band->endRow = r + 1;
        for (uint32_t q = 0; q < layout.mcusAcross; ++q) {
            if (!restartIfDue(d)) {
                t->ended = true;
                return;
            }
            for (uint32_t i = 0; i < d->scanCount; ++i) {
                const FrameComponent* c = d->scanComponents[i];
                const uint32_t bh = layout.interleaved ? c->h : 1, bv = layout.interleaved ? c->v : 1;
                for (uint32_t v = 0; v < bv; ++v) {
                    for (uint32_t h = 0; h < bh; ++h) {
                        CoefficientBlock* b = &band->blocks[band->count];
                        if (!decodeBlockSequential(d, i, i == t->outIndex ? b->coefficients : nullptr)) {
                            t->ended = true;
                            return;
                        }
                        if (i != t->outIndex) continue;
                        b->x0 = 8 * (q * bh + h);
                        b->y0 = 8 * (r * bv + v);
                        band->count += 1;
                    }
                }
            }
            countMcu(d);
        }
    }
    t->nextRow = end;
    if (end == layout.mcusDown) t->ended = true;
}

// Decodes band after band while the band before is transformed by tasks:
// into the sink's raster when the sink is direct (and its raster in
// memory), else into a strip of image rows, which a task of the next batch
// adds to the sums while the following band is transformed into the other
// strip. False, with nothing decoded, when the memory for the bands is
// refused.
bool decodeInBands(JpegDecoder* d, const ScanLayout& layout, uint32_t outIndex, const uint16_t* quant,
                   SampleSink* sink) {
    const uint32_t rowBlocks = layout.mcusAcross * outputBlocksPerMcu(d, layout, outIndex);
    if (rowBlocks == 0) return false;
    const uint32_t rowsPerBand = rowBlocks >= kBandBlocks ? 1 : kBandBlocks / rowBlocks;
    const uint64_t capacity = static_cast<uint64_t>(rowsPerBand) * rowBlocks;
    const FrameComponent* c = d->scanComponents[outIndex];
    const uint32_t bh = layout.interleaved ? c->h : 1, bv = layout.interleaved ? c->v : 1;
    const bool reducing = !sinkIsDirect(sink);
    // A strip covers the blocks of rowsPerBand MCU rows, whole.
    const uint64_t stride = reducing ? 8ull * bh * layout.mcusAcross : 0;
    const uint64_t stripRows = 8ull * bv * rowsPerBand;
    const uint64_t stripBytes = (stride * stripRows + 7) & ~7ull;
    const uint64_t size = sizeof(BandPipeline) + 2 * capacity * sizeof(CoefficientBlock) + 2 * stripBytes +
                          stride * sizeof(uint32_t);
    if (size > 0xFFFFFFFFu) return false;
    const HostCallbacks* host = d->workspace->host;
    HostBlock block(host, static_cast<uint32_t>(size));
    if (!block) return false;
    BandPipeline* p = ::new (block.get()) BandPipeline;
    CoefficientBlock* blocks = reinterpret_cast<CoefficientBlock*>(block.bytes() + sizeof(BandPipeline));
    uint8_t* strips = reinterpret_cast<uint8_t*>(blocks + 2 * capacity);
    uint32_t* columns = reinterpret_cast<uint32_t*>(strips + 2 * stripBytes);
    Band bands[2] = {{blocks, 0, 0, 0}, {blocks + capacity, 0, 0, 0}};

    p->decode = BandDecode{d, &layout, outIndex, 0, rowsPerBand, &bands[0], false};
    decodeBand(&p->decode);
    bool reducePending = false;
    for (uint32_t k = 0;; ++k) {
        const Band* ready = &bands[k & 1];
        // The decoding task goes first, so that it starts at once.
        const bool more = !p->decode.ended;
        uint32_t n = 0;
        if (more) {
            p->decode.band = &bands[(k + 1) & 1];
            p->calls[n++] = TaskCall{decodeBand, &p->decode};
        }
        BlockTarget target{sink->raster, nullptr, 0, 0};
        BandReduce next{};
        if (reducing) {
            uint8_t* strip = strips + (k & 1) * stripBytes;
            const uint32_t top = 8 * bv * ready->firstRow, rows = 8 * bv * (ready->endRow - ready->firstRow);
            // Samples a cut-short band leaves out add nothing, as zeros do.
            if (ready->count != (ready->endRow - ready->firstRow) * rowBlocks)
                std::memset(strip, 0, static_cast<size_t>(stripBytes));
            target = BlockTarget{nullptr, strip, static_cast<uint32_t>(stride), top};
            next = BandReduce{sink, strip, static_cast<uint32_t>(stride), top, rows, columns};
            if (reducePending) p->calls[n++] = TaskCall{reduceBand, &p->reduce};
        }
        n += cutTransformChunks(ready->blocks, ready->count, quant, target, p->chunks, p->calls + n);
        for (uint32_t i = 0; i < n; ++i) p->args[i] = &p->calls[i];
        runTasks(host, n, runTaskCall, p->args);
        if (reducing) {
            p->reduce = next;
            reducePending = next.rows > 0;
        }
        if (!more) break;
    }
    if (reducePending) reduceBand(&p->reduce);
    return true;
}

}  // namespace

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
    // Samples going into a reducing sink or straight into a raster in memory
    // take their blocks from transform tasks; a spilled raster, or a host
    // short of memory for the bands, gets them here.
    if ((!sinkIsDirect(sink) || rasterInMemory(sink->raster)) &&
        decodeInBands(d, layout, outIndex, quant, sink))
        return true;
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
                        if (!decodeBlockSequential(d, i, i == outIndex ? block : nullptr)) return true;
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
