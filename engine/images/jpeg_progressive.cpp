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

// The coefficients of one block of a plane: coefficient k (zig-zag order) of
// the block with its corner at (x0, y0) is sample (x0 + z % 8, y0 + z / 8),
// z = kZigzag[k]. An 8-bit plane keeps only whether each 16-bit coefficient
// is nonzero (1) or 0, which is all the bit stream depends on: a correction
// never turns a nonzero 16-bit coefficient into 0.
// Whether the eight rows of the block at (x, y) lie in chunks already
// initialised, so that the plane's block may be used directly; the others
// go through the accessors, which initialise chunks as they are written.
inline bool rowsReady(const Raster* p, int32_t x, int32_t y) {
    for (uint32_t row = 0; row < 8; ++row) {
        const uint32_t n = (static_cast<uint32_t>(y) + row) * p->width + static_cast<uint32_t>(x);
        if (!chunkReady(p->store, n) || !chunkReady(p->store, n + 7)) return false;
    }
    return true;
}

struct BlockRef {
    Raster* plane;
    int32_t x0, y0;
    // The block's first sample in the plane's memory block, or null when the
    // plane is in the spill file; a plane covers whole blocks.
    uint8_t* base;

    BlockRef(Raster* p, int32_t x, int32_t y) : plane(p), x0(x), y0(y), base(nullptr) {
        if (p->store->block != nullptr && static_cast<uint32_t>(x) + 8 <= p->width &&
            static_cast<uint32_t>(y) + 8 <= p->height && rowsReady(p, x, y))
            base = p->store->block +
                   p->store->bytesPerSample * (static_cast<size_t>(y) * p->width + static_cast<uint32_t>(x));
    }

    int32_t get(uint32_t k) const {
        const uint32_t z = kZigzag[k];
        if (base != nullptr) {
            const size_t n = static_cast<size_t>(z >> 3) * plane->width + (z & 7);
            if (plane->kind == SampleKind::Grey8) return base[n];
            int16_t v;
            std::memcpy(&v, base + 2 * n, 2);
            return v;
        }
        return getSample(plane, x0 + static_cast<int32_t>(z & 7), y0 + static_cast<int32_t>(z >> 3));
    }
    void set(uint32_t k, int32_t v) const {
        const uint32_t z = kZigzag[k];
        if (plane->kind == SampleKind::Grey8) v = (static_cast<uint32_t>(v) & 0xFFFF) != 0;
        if (base != nullptr) {
            const size_t n = static_cast<size_t>(z >> 3) * plane->width + (z & 7);
            if (plane->kind == SampleKind::Grey8) {
                base[n] = static_cast<uint8_t>(v);
            } else {
                const int16_t w = static_cast<int16_t>(static_cast<uint16_t>(v));
                std::memcpy(base + 2 * n, &w, 2);
            }
            return;
        }
        setSample(plane, x0 + static_cast<int32_t>(z & 7), y0 + static_cast<int32_t>(z >> 3), v);
    }
};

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

// One MCU of a DC scan, first or refinement.
bool decodeDcMcu(JpegDecoder* d, const ScanLayout& layout, uint32_t q, uint32_t r, Raster* outputPlane) {
    if (!restartIfDue(d)) return false;
    for (uint32_t i = 0; i < d->scanCount; ++i) {
        const FrameComponent* c = d->scanComponents[i];
        const bool isOutput = c == &d->components[0];
        const uint32_t bh = layout.interleaved ? c->h : 1, bv = layout.interleaved ? c->v : 1;
        for (uint32_t v = 0; v < bv; ++v) {
            for (uint32_t h = 0; h < bh; ++h) {
                const int32_t x = static_cast<int32_t>(8 * (q * bh + h)),
                              y = static_cast<int32_t>(8 * (r * bv + v));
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
                    if (isOutput) setSample(outputPlane, x, y, shiftLeft(d->dcPredictor[i], d->al));
                } else {
                    const int bit = readBit(d);
                    if (bit < 0) return false;
                    if (bit && isOutput)
                        setSample(outputPlane, x, y, getSample(outputPlane, x, y) | 1 << d->al);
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
bool decodeAcFirst(JpegDecoder* d, const BlockRef& b) {
    if (!restartIfDue(d)) return false;
    if (d->eobRun > 0) {
        d->eobRun -= 1;
        countMcu(d);
        return true;
    }
    const HuffmanTable* t = &d->huffman[4 + d->scanComponents[0]->ta];
    for (uint32_t k = d->ss; k <= d->se;) {
        const int rs = decodeHuffman(d, t);
        if (rs < 0) return false;
        const uint32_t r = static_cast<uint32_t>(rs) >> 4;
        const int s = rs & 15;
        if (s > 0) {
            k += r;
            if (k > 63) return false;
            const int32_t v = receiveExtend(d, s);
            if (v == 0) return false;
            b.set(k, shiftLeft(v, d->al));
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
bool refineNonzero(JpegDecoder* d, const BlockRef& b, uint32_t k, int32_t coefficient, int32_t p1) {
    const int bit = readBit(d);
    if (bit < 0) return false;
    if (bit && (coefficient & p1) == 0) b.set(k, coefficient >= 0 ? coefficient + p1 : coefficient - p1);
    return true;
}

// One block of an AC refinement scan.
bool decodeAcRefine(JpegDecoder* d, const BlockRef& b) {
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
                const int32_t coefficient = b.get(k);
                if (coefficient != 0) {
                    if (!refineNonzero(d, b, k, coefficient, p1)) return false;
                } else if (--r < 0) {
                    break;
                }
            }
            if (s != 0) {
                if (k > 63) return false;
                b.set(k, s);
            }
        }
    }
    if (d->eobRun > 0) {
        for (; k <= d->se; ++k) {
            const int32_t coefficient = b.get(k);
            if (coefficient != 0 && !refineNonzero(d, b, k, coefficient, p1)) return false;
        }
        d->eobRun -= 1;
    }
    countMcu(d);
    return true;
}

bool decodeScan(JpegDecoder* d, Raster* planes) {
    const ScanLayout layout = layoutScan(d);
    if (d->ss == 0) {
        for (uint32_t r = 0; r < layout.mcusDown; ++r)
            for (uint32_t q = 0; q < layout.mcusAcross; ++q)
                if (!decodeDcMcu(d, layout, q, r, &planes[0])) return false;
        return true;
    }
    Raster* plane = &planes[d->scanComponents[0] - d->components];
    for (uint32_t by = 0; by < layout.mcusDown; ++by) {
        for (uint32_t bx = 0; bx < layout.mcusAcross; ++bx) {
            const BlockRef b(plane, static_cast<int32_t>(8 * bx), static_cast<int32_t>(8 * by));
            if (!(d->ah == 0 ? decodeAcFirst(d, b) : decodeAcRefine(d, b))) return false;
        }
    }
    return true;
}

// One task of the rebuild: block rows [firstRow, endRow) of the output
// plane (in memory) transformed into the raster (in memory).
struct RebuildRows {
    Raster* plane;
    Raster* raster;
    const uint16_t* quant;
    uint32_t firstRow, endRow, blocksAcross;
};

void rebuildRows(void* arg) {
    const RebuildRows* t = static_cast<const RebuildRows*>(arg);
    const uint8_t* coefficients = t->plane->store->block;
    const size_t stride = t->plane->width;
    int32_t block[64];
    uint8_t samples[64];
    for (uint32_t by = t->firstRow; by < t->endRow; ++by) {
        for (uint32_t bx = 0; bx < t->blocksAcross; ++bx) {
            for (uint32_t n = 0; n < 64; ++n) {
                int16_t v;
                std::memcpy(&v, coefficients + 2 * ((8 * by + n / 8) * stride + 8 * bx + n % 8), 2);
                block[n] = v;
            }
            inverseDct(block, t->quant, samples);
            storeBlockInRaster(t->raster, 8 * bx, 8 * by, samples);
        }
    }
}

// The rebuild as tasks over bands of block rows. False, with nothing done,
// when the memory for the tasks is refused.
bool rebuildInTasks(JpegDecoder* d, Raster* plane, const uint16_t* quant, Raster* raster) {
    struct Rebuild {
        RebuildRows rows[kTransformChunks];
        void* args[kTransformChunks];
    };
    HostBlock block(d->workspace->host, sizeof(Rebuild));
    if (!block) return false;
    Rebuild* r = ::new (block.get()) Rebuild;
    const uint32_t blocksDown = ceilDiv(d->height, 8), blocksAcross = ceilDiv(d->width, 8);
    const uint32_t per = ceilDiv(blocksDown, kTransformChunks);
    uint32_t n = 0;
    for (uint32_t first = 0; first < blocksDown; first += per, ++n) {
        r->rows[n] = RebuildRows{
            plane, raster, quant, first, first + per < blocksDown ? first + per : blocksDown, blocksAcross};
        r->args[n] = &r->rows[n];
    }
    runTasks(d->workspace->host, n, rebuildRows, r->args);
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
    if (sinkIsDirect(sink) && rasterInMemory(&planes[0]) && rasterInMemory(sink->raster) &&
        rebuildInTasks(d, &planes[0], quant, sink->raster))
        return true;
    int32_t block[64];
    uint8_t samples[64];
    const uint32_t blocksDown = ceilDiv(d->height, 8), blocksAcross = ceilDiv(d->width, 8);
    for (uint32_t by = 0; by < blocksDown; ++by) {
        for (uint32_t bx = 0; bx < blocksAcross; ++bx) {
            for (uint32_t n = 0; n < 64; ++n)
                block[n] = getSample(&planes[0], static_cast<int32_t>(8 * bx + n % 8),
                                     static_cast<int32_t>(8 * by + n / 8));
            inverseDct(block, quant, samples);
            storeBlock(sink, 8 * bx, 8 * by, samples);
        }
    }
    return true;
}

}  // namespace norvo
