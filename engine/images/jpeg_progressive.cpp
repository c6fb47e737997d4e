#include <cstring>
#include <new>

#include "engine/core/host_io.h"
#include "engine/images/jpeg_entropy.h"
#include "engine/images/jpeg_idct.h"
#include "engine/images/jpeg_markers.h"
#include "engine/images/jpeg_scans.h"
#include "engine/images/jpeg_transform_tasks.h"

namespace norvo {

namespace {

// A plane holds its blocks one after the other, row by row of blocks, each
// as its 64 coefficients in zig-zag order: coefficient k of block (bx, by)
// is sample number (by x blocksAcross + bx) x 64 + k. An 8-bit plane keeps
// only whether each 16-bit coefficient is nonzero (1) or 0, which is all the
// bit stream depends on: a correction never turns a nonzero 16-bit
// coefficient into 0. The scans and the rebuild go through a plane in
// order, up to kWindowBlocks blocks of a row at a time: in memory in place,
// in the spill file as one read and one write of them through one of the
// decoder's windows.
struct PlaneRows {
    Raster* plane;
    uint32_t blocksAcross, blocksDown;
};

PlaneRows planeRows(Raster* plane) { return PlaneRows{plane, plane->width / 8, plane->height / 8}; }

// Blocks [bx, bx + count) of block row by of a plane, where the decoders
// read and write them.
struct BlockRun {
    Raster* plane;
    uint32_t first, count;  // sample numbers
    uint8_t* data;
    bool spilled;
};

// Makes the blocks reachable at run->data: in place, or read into window
// (kWindowBlocks blocks at most). False when the spill file failed or the
// host canceled.
bool openRun(const PlaneRows& p, uint32_t by, uint32_t bx, uint32_t count, uint8_t* window, BlockRun* run) {
    run->plane = p.plane;
    run->first = (by * p.blocksAcross + bx) * 64;
    run->count = count * 64;
    run->data = readyRun(p.plane, run->first, run->count);
    run->spilled = run->data == nullptr;
    if (!run->spilled) return true;
    run->data = window;
    return readSpilledRun(p.plane, run->first, run->count, window);
}

// Writes a run read from the spill file back.
bool closeRun(const BlockRun& run) {
    return !run.spilled || writeSpilledRun(run.plane, run.first, run.count, run.data);
}

// Coefficient access of both kinds of plane.
inline int32_t coefficientAt(const int16_t* b, uint32_t k) { return b[k]; }
inline int32_t coefficientAt(const uint8_t* b, uint32_t k) { return b[k]; }
inline void setCoefficient(int16_t* b, uint32_t k, int32_t v) {
    b[k] = static_cast<int16_t>(static_cast<uint16_t>(v));
}
inline void setCoefficient(uint8_t* b, uint32_t k, int32_t v) {
    b[k] = (static_cast<uint32_t>(v) & 0xFFFF) != 0;
}

int32_t shiftLeft(int32_t v, uint32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(v) << n); }

// T.81 G.1.1.1.1: the parameter combinations a progressive scan may have.
bool scanParametersValid(const JpegDecoder* d) {
    if (d->ss > 0) {
        if (d->ss > d->se || d->se > 63 || d->scanCount != 1) return false;
    } else if (d->se != 0) {
        return false;
    }
    return d->ah == 0 || (d->al + 1 == d->ah && d->al <= 13);
}

// One MCU of a DC scan, first or refinement. rows[v] holds blocks
// [bx0, bx1) of the v-th block row of the MCU row in the output plane, or
// is null where that row lies outside; MCU q lies in those columns.
bool decodeDcMcu(JpegDecoder* d, const ScanLayout& layout, uint32_t q, uint32_t bx0, uint32_t bx1,
                 int16_t* const* rows) {
    if (!restartIfDue(d)) return false;
    for (uint32_t i = 0; i < d->scanCount; ++i) {
        const FrameComponent* c = d->scanComponents[i];
        const bool isOutput = c == &d->components[0];
        const uint32_t bh = layout.interleaved ? c->h : 1, bv = layout.interleaved ? c->v : 1;
        for (uint32_t v = 0; v < bv; ++v) {
            for (uint32_t h = 0; h < bh; ++h) {
                const uint32_t x = q * bh + h;
                int16_t* block =
                    isOutput && rows[v] != nullptr && x < bx1 ? rows[v] + 64 * (x - bx0) : nullptr;
                if (d->ah == 0) {
                    const int s = decodeHuffman(d, &d->huffman[c->td]);
                    if (s < 0) return false;
                    int32_t diff = 0;
                    if (s > 0) {
                        diff = receiveExtend(d, s);
                        if (diff == 0) return false;
                    }
                    d->dcPredictor[i] = static_cast<int32_t>(static_cast<uint32_t>(d->dcPredictor[i]) +
                                                             static_cast<uint32_t>(diff));
                    if (block != nullptr) setCoefficient(block, 0, shiftLeft(d->dcPredictor[i], d->al));
                } else {
                    const int bit = readBit(d);
                    if (bit < 0) return false;
                    if (bit && block != nullptr) setCoefficient(block, 0, block[0] | 1 << d->al);
                }
            }
        }
    }
    countMcu(d);
    return true;
}

// An end-of-band run: 2^r plus r more bits.
bool readEobRun(JpegDecoder* d, uint32_t r) {
    uint32_t extra = 0;
    if (r > 0) {
        extra = receiveBits(d, r);
        if (extra == 0xFFFF) return false;
    }
    d->eobRun = (1u << r) + extra;
    return true;
}

// One block of an AC first scan.
template <typename T>
bool decodeAcFirst(JpegDecoder* d, T* b) {
    if (!restartIfDue(d)) return false;
    if (d->eobRun > 0) {
        d->eobRun -= 1;
        countMcu(d);
        return true;
    }
    const HuffmanTable* t = &d->huffman[4 + d->scanComponents[0]->ta];
    for (uint32_t k = d->ss; k <= d->se;) {
        // A short code with its magnitude bits at once, where they are all
        // in the buffer: what the symbol-by-symbol path below gives.
        if (d->bitCount < 16) refillBits(d);
        if (d->bitCount >= static_cast<uint32_t>(kHuffmanLookupBits) && t->defined) {
            const uint32_t e = t->fast[d->bitBuffer >> (64 - kHuffmanLookupBits)];
            const uint32_t n = e & 0xFF;
            if (n != 0 && !(e & kFastSizeZero)) {
                d->bitBuffer <<= n;
                d->bitCount -= n;
                k += e >> 8 & 0xFF;
                if (k > 63) return false;
                setCoefficient(b, k, shiftLeft(static_cast<int16_t>(e >> 16), d->al));
                k += 1;
                continue;
            }
        }
        const int rs = decodeHuffman(d, t);
        if (rs < 0) return false;
        const uint32_t r = static_cast<uint32_t>(rs) >> 4;
        const int s = rs & 15;
        if (s > 0) {
            k += r;
            if (k > 63) return false;
            const int32_t v = receiveExtend(d, s);
            if (v == 0) return false;
            setCoefficient(b, k, shiftLeft(v, d->al));
            k += 1;
        } else if (r < 15) {
            if (!readEobRun(d, r)) return false;
            d->eobRun -= 1;
            break;
        } else {
            if (k + 15 > 64) return false;
            k += 16;
        }
    }
    countMcu(d);
    return true;
}

// A correction bit for a coefficient already nonzero.
template <typename T>
bool refineNonzero(JpegDecoder* d, T* b, uint32_t k, int32_t coefficient, int32_t p1) {
    const int bit = readBit(d);
    if (bit < 0) return false;
    if (bit && (coefficient & p1) == 0)
        setCoefficient(b, k, coefficient >= 0 ? coefficient + p1 : coefficient - p1);
    return true;
}

// One block of an AC refinement scan.
template <typename T>
bool decodeAcRefine(JpegDecoder* d, T* b) {
    if (!restartIfDue(d)) return false;
    const int32_t p1 = 1 << d->al;
    const HuffmanTable* t = &d->huffman[4 + d->scanComponents[0]->ta];
    uint32_t k = d->ss;
    if (d->eobRun == 0) {
        for (; k <= d->se; ++k) {
            const int rs = decodeHuffman(d, t);
            if (rs < 0) return false;
            int32_t r = rs >> 4;
            int32_t s = rs & 15;
            if (s > 0) {
                const int bit = readBit(d);
                if (bit < 0) return false;
                s = bit ? p1 : -p1;
            } else if (r < 15) {
                if (!readEobRun(d, static_cast<uint32_t>(r))) return false;
                break;
            }
            for (; k <= d->se; ++k) {
                const int32_t coefficient = coefficientAt(b, k);
                if (coefficient != 0) {
                    if (!refineNonzero(d, b, k, coefficient, p1)) return false;
                } else if (--r < 0) {
                    break;
                }
            }
            if (s != 0) {
                if (k > 63) return false;
                setCoefficient(b, k, s);
            }
        }
    }
    if (d->eobRun > 0) {
        for (; k <= d->se; ++k) {
            const int32_t coefficient = coefficientAt(b, k);
            if (coefficient != 0 && !refineNonzero(d, b, k, coefficient, p1)) return false;
        }
        d->eobRun -= 1;
    }
    countMcu(d);
    return true;
}

// The AC scan of one block row.
template <typename T>
bool decodeAcRow(JpegDecoder* d, T* row, uint32_t blocks) {
    for (uint32_t bx = 0; bx < blocks; ++bx)
        if (!(d->ah == 0 ? decodeAcFirst(d, row + 64 * bx) : decodeAcRefine(d, row + 64 * bx))) return false;
    return true;
}

bool decodeScan(JpegDecoder* d, Raster* planes) {
    const ScanLayout layout = layoutScan(d);
    if (d->ss == 0) {
        const PlaneRows out = planeRows(&planes[0]);
        const FrameComponent* c = &d->components[0];
        bool writes = false;
        for (uint32_t i = 0; i < d->scanCount; ++i) writes = writes || d->scanComponents[i] == c;
        const uint32_t bh = layout.interleaved ? c->h : 1, bv = !writes ? 0 : layout.interleaved ? c->v : 1;
        // MCUs whose blocks of the output plane fit a window.
        const uint32_t mcusPerRun = kWindowBlocks / bh;
        for (uint32_t r = 0; r < layout.mcusDown; ++r) {
            for (uint32_t q0 = 0; q0 < layout.mcusAcross; q0 += mcusPerRun) {
                const uint32_t q1 = q0 + mcusPerRun < layout.mcusAcross ? q0 + mcusPerRun : layout.mcusAcross;
                const uint32_t bx0 = q0 * bh;
                const uint32_t bx1 = q1 * bh < out.blocksAcross ? q1 * bh : out.blocksAcross;
                BlockRun runs[4];
                int16_t* rows[4] = {};
                uint32_t open = 0;
                if (bx0 < bx1) {
                    for (; open < bv && r * bv + open < out.blocksDown; ++open) {
                        if (!openRun(out, r * bv + open, bx0, bx1 - bx0, d->planeWindow[open], &runs[open]))
                            return false;
                        rows[open] = reinterpret_cast<int16_t*>(runs[open].data);
                    }
                }
                for (uint32_t q = q0; q < q1; ++q)
                    if (!decodeDcMcu(d, layout, q, bx0, bx1, rows)) return false;
                for (uint32_t v = 0; v < open; ++v)
                    if (!closeRun(runs[v])) return false;
            }
        }
        return true;
    }
    const uint32_t index = static_cast<uint32_t>(d->scanComponents[0] - d->components);
    const PlaneRows plane = planeRows(&planes[index]);
    for (uint32_t by = 0; by < layout.mcusDown; ++by) {
        for (uint32_t bx = 0; bx < layout.mcusAcross; bx += kWindowBlocks) {
            const uint32_t n =
                layout.mcusAcross - bx < kWindowBlocks ? layout.mcusAcross - bx : kWindowBlocks;
            BlockRun run;
            if (!openRun(plane, by, bx, n, d->planeWindow[0], &run)) return false;
            const bool ok = index == 0 ? decodeAcRow(d, reinterpret_cast<int16_t*>(run.data), n)
                                       : decodeAcRow(d, run.data, n);
            if (!ok || !closeRun(run)) return false;
        }
    }
    return true;
}

// The natural-order coefficients of a block of a row (zig-zag order, 16-bit).
void naturalOrder(const uint8_t* zigzag, int32_t* block) {
    for (uint32_t k = 0; k < 64; ++k) {
        int16_t v;
        std::memcpy(&v, zigzag + 2 * k, 2);
        block[kZigzag[k]] = v;
    }
}

// One task of the rebuild: block rows [firstRow, endRow) of the output
// plane (in memory) transformed into the target. Blocks in chunks never
// initialised are all zero; the task only looks at the chunks' bits.
struct RebuildRows {
    Raster* plane;
    BlockTarget target;
    const uint16_t* quant;
    uint32_t firstRow, endRow, blocksAcross;
};

void rebuildRows(void* arg) {
    const RebuildRows* t = static_cast<const RebuildRows*>(arg);
    const RasterStore* store = t->plane->store;
    int32_t block[64];
    uint8_t samples[64];
    for (uint32_t by = t->firstRow; by < t->endRow; ++by) {
        for (uint32_t bx = 0; bx < t->blocksAcross; ++bx) {
            const uint32_t n = (by * t->blocksAcross + bx) * 64;
            if (chunkReady(store, n)) {
                naturalOrder(store->block + 2 * static_cast<size_t>(n), block);
            } else {
                std::memset(block, 0, sizeof block);
            }
            inverseDct(block, t->quant, samples);
            if (t->target.raster != nullptr) {
                storeBlockInRaster(t->target.raster, 8 * bx, 8 * by, samples);
            } else {
                uint8_t* at =
                    t->target.strip + static_cast<size_t>(8 * by - t->target.top) * t->target.stride + 8 * bx;
                for (uint32_t row = 0; row < 8; ++row)
                    std::memcpy(at + row * t->target.stride, samples + 8 * row, 8);
            }
        }
    }
}

// The reducing task of the rebuild: a strip into the sums.
struct RebuildReduce {
    SampleSink* sink;
    const uint8_t* strip;
    uint32_t stride, top, rows;
    uint32_t* columns;
};

void reduceStrip(void* arg) {
    const RebuildReduce* t = static_cast<const RebuildReduce*>(arg);
    addRectToSums(t->sink, 0, t->top, t->stride, t->rows, t->strip, t->stride, t->columns);
}

// Block rows a band of the reducing rebuild holds, about, in blocks.
constexpr uint32_t kRebuildBandBlocks = 32768;

// The rebuild as tasks over block rows, from a plane in memory: straight
// into a raster in memory in one batch, or band by band into strips whose
// sums a task of the next batch adds. False, with nothing done, when the
// memory for the tasks is refused.
bool rebuildInTasks(JpegDecoder* d, Raster* plane, const uint16_t* quant, SampleSink* sink) {
    struct Rebuild {
        RebuildRows rows[kTransformChunks];
        RebuildReduce reduce;
        TaskCall calls[kTransformChunks + 1];
        void* args[kTransformChunks + 1];
    };
    const uint32_t blocksDown = ceilDiv(d->height, 8), blocksAcross = ceilDiv(d->width, 8);
    const bool reducing = !sinkIsDirect(sink);
    const uint32_t bandRows = !reducing                            ? blocksDown
                              : blocksAcross >= kRebuildBandBlocks ? 1
                                                                   : kRebuildBandBlocks / blocksAcross;
    const uint64_t stride = reducing ? 8ull * blocksAcross : 0;
    const uint64_t stripBytes = (stride * 8 * bandRows + 7) & ~7ull;
    const uint64_t size = sizeof(Rebuild) + 2 * stripBytes + stride * sizeof(uint32_t);
    if (size > 0xFFFFFFFFu) return false;
    HostBlock block(d->workspace->host, static_cast<uint32_t>(size));
    if (!block) return false;
    Rebuild* r = ::new (block.get()) Rebuild;
    uint8_t* strips = block.bytes() + sizeof(Rebuild);
    uint32_t* columns = reinterpret_cast<uint32_t*>(strips + 2 * stripBytes);
    bool reducePending = false;
    for (uint32_t k = 0, bandFirst = 0; bandFirst < blocksDown; ++k, bandFirst += bandRows) {
        const uint32_t bandEnd = bandFirst + bandRows < blocksDown ? bandFirst + bandRows : blocksDown;
        BlockTarget target{sink->raster, nullptr, 0, 0};
        RebuildReduce next{};
        uint32_t n = 0;
        if (reducing) {
            uint8_t* strip = strips + (k & 1) * stripBytes;
            target = BlockTarget{nullptr, strip, static_cast<uint32_t>(stride), 8 * bandFirst};
            next = RebuildReduce{
                sink,   strip, static_cast<uint32_t>(stride), 8 * bandFirst, 8 * (bandEnd - bandFirst),
                columns};
            if (reducePending) r->calls[n++] = TaskCall{reduceStrip, &r->reduce};
        }
        const uint32_t per = ceilDiv(bandEnd - bandFirst, kTransformChunks);
        for (uint32_t first = bandFirst; first < bandEnd; first += per, ++n) {
            const uint32_t t = n - (reducePending ? 1 : 0);
            r->rows[t] = RebuildRows{
                plane, target, quant, first, first + per < bandEnd ? first + per : bandEnd, blocksAcross};
            r->calls[n] = TaskCall{rebuildRows, &r->rows[t]};
        }
        for (uint32_t i = 0; i < n; ++i) r->args[i] = &r->calls[i];
        runTasks(d->workspace->host, n, runTaskCall, r->args);
        r->reduce = next;
        reducePending = reducing;
    }
    if (reducePending) reduceStrip(&r->reduce);
    return true;
}

}  // namespace

bool decodeProgressive(JpegDecoder* d, Raster* planes, SampleSink* sink) {
    d->outputComponentId = d->components[0].id;
    for (;;) {
        if (!scanParametersValid(d)) return false;
        // Every scan starts its own DC prediction (T.81 G.1.2.1).
        for (int32_t& p : d->dcPredictor) p = 0;
        d->eobRun = 0;
        d->restartCountdown = d->restartInterval;
        startEntropyData(d);
        if (!decodeScan(d, planes)) return false;
        returnUnusedBytes(d);
        if (!readMarkers(d) || d->endOfImage) break;
    }

    const uint16_t* quant = d->quant[d->components[0].tq];
    if (planes[0].store->block != nullptr && (!sinkIsDirect(sink) || rasterInMemory(sink->raster)) &&
        rebuildInTasks(d, &planes[0], quant, sink))
        return true;
    int32_t block[64];
    uint8_t samples[64];
    const PlaneRows out = planeRows(&planes[0]);
    const uint32_t blocksDown = ceilDiv(d->height, 8), blocksAcross = ceilDiv(d->width, 8);
    for (uint32_t by = 0; by < blocksDown; ++by) {
        for (uint32_t bx0 = 0; bx0 < blocksAcross; bx0 += kWindowBlocks) {
            const uint32_t n = blocksAcross - bx0 < kWindowBlocks ? blocksAcross - bx0 : kWindowBlocks;
            BlockRun run;
            if (!openRun(out, by, bx0, n, d->planeWindow[0], &run)) return false;
            for (uint32_t i = 0; i < n; ++i) {
                naturalOrder(run.data + 128 * static_cast<size_t>(i), block);
                inverseDct(block, quant, samples);
                storeBlock(sink, 8 * (bx0 + i), 8 * by, samples);
            }
        }
    }
    return true;
}

}  // namespace norvo
