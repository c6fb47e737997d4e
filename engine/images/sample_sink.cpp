#include "engine/images/sample_sink.h"

#include "engine/images/image_bitmap.h"

namespace norvo {

// The cell table of one side: for each of the n source units, the first of
// the m output cells it overlaps and the overlap there, in units of 1/m of a
// source unit (m < n, or m = n for the rows of a short image).
static void fillCells(uint32_t* cells, uint32_t n, uint32_t m) {
    for (uint32_t x = 0; x < n; ++x) {
        const uint32_t a = x * m;  // below 32000 x 32000
        const uint32_t cell = a / n;
        const uint32_t cellEnd = (cell + 1) * n;
        const uint32_t overlap = (a + m < cellEnd ? a + m : cellEnd) - a;
        cells[x] = cell << 16 | overlap;
    }
}

static void freeSinkBlocks(const HostCallbacks* host, SampleSink* s) {
    if (s->sums != nullptr) host->free(host->userData, s->sums);
    if (s->columnCells != nullptr) host->free(host->userData, s->columnCells);
    if (s->rowCells != nullptr) host->free(host->userData, s->rowCells);
    s->sums = nullptr;
    s->columnCells = s->rowCells = nullptr;
}

// The sums, the cell tables and the reduced raster; false (nothing left)
// when the host grants one of them not.
static bool openReducing(ImageWorkspace* ws, SampleSink* s, uint32_t nw, uint32_t nh) {
    const HostCallbacks* host = ws->host;
    const uint64_t sumBytes = static_cast<uint64_t>(nw) * nh * sizeof(uint64_t);
    if (sumBytes > 0xFFFFFFFFu) return false;
    s->sums = static_cast<uint64_t*>(host->alloc(host->userData, static_cast<uint32_t>(sumBytes)));
    s->columnCells = static_cast<uint32_t*>(host->alloc(host->userData, s->width * 4));
    s->rowCells = static_cast<uint32_t*>(host->alloc(host->userData, s->height * 4));
    if (s->sums == nullptr || s->columnCells == nullptr || s->rowCells == nullptr) {
        freeSinkBlocks(host, s);
        return false;
    }
    if (!createRaster(ws, s->raster, nw, nh)) {
        freeSinkBlocks(host, s);
        return false;
    }
    for (uint64_t n = 0; n < static_cast<uint64_t>(nw) * nh; ++n) s->sums[n] = 0;
    fillCells(s->columnCells, s->width, nw);
    fillCells(s->rowCells, s->height, nh);
    return true;
}

bool openSink(ImageWorkspace* workspace, SampleSink* sink, Raster* raster, uint32_t width, uint32_t height) {
    sink->raster = raster;
    sink->width = width;
    sink->height = height;
    sink->sums = nullptr;
    sink->columnCells = sink->rowCells = nullptr;
    if (workspace->fit != nullptr && width >= 1 && height >= 1 && width <= kMaxGreyRasterSide &&
        height <= kMaxGreyRasterSide) {
        const uint32_t nw = fittedWidth(*workspace->fit, width, height);
        if (nw < width) {
            uint32_t nh = nw * height / width;
            if (nh * width < nw * height) ++nh;
            if (openReducing(workspace, sink, nw, nh)) return true;
        }
    }
    return createRaster(workspace, raster, width, height);
}

void addToSums(SampleSink* sink, uint32_t x, uint32_t y, uint32_t value) {
    const uint32_t nw = sink->raster->width, nh = sink->raster->height;
    const uint32_t c = sink->columnCells[x], r = sink->rowCells[y];
    const uint32_t j = c >> 16, i = r >> 16;
    const uint64_t wx0 = (c & 0xFFFF) * static_cast<uint64_t>(value),
                   wx1 = (nw - (c & 0xFFFF)) * uint64_t{value};
    const uint32_t wy0 = r & 0xFFFF, wy1 = nh - wy0;
    uint64_t* row = sink->sums + static_cast<size_t>(i) * nw + j;
    row[0] += wx0 * wy0;
    if (wx1 != 0) row[1] += wx1 * wy0;
    if (wy1 != 0) {
        row += nw;
        row[0] += wx0 * wy1;
        if (wx1 != 0) row[1] += wx1 * wy1;
    }
}

void addRectToSums(SampleSink* sink, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                   const uint8_t* rows, uint32_t stride, uint32_t* columns) {
    if (x0 >= sink->width || y0 >= sink->height) return;
    if (width > sink->width - x0) width = sink->width - x0;
    if (height > sink->height - y0) height = sink->height - y0;
    if (width == 0 || height == 0) return;
    const uint32_t nw = sink->raster->width, nh = sink->raster->height;
    const uint32_t* cells = sink->columnCells + x0;
    // Output row i takes weight r & 0xFFFF from each row whose cell is i and
    // nh minus that from each row whose cell is i - 1.
    const uint32_t firstCell = sink->rowCells[y0] >> 16;
    const uint32_t last = sink->rowCells[y0 + height - 1];
    const uint32_t endCell = (last >> 16) + ((last & 0xFFFF) < nh ? 2 : 1);
    uint32_t y = 0;  // the first row whose cell is not below i
    for (uint32_t i = firstCell; i < endCell; ++i) {
        bool any = false;
        // The row before, when its remainder falls into this cell.
        if (y > 0) {
            const uint32_t r = sink->rowCells[y0 + y - 1];
            if ((r >> 16) + 1 == i && (r & 0xFFFF) < nh) {
                const uint32_t w = nh - (r & 0xFFFF);
                const uint8_t* p = rows + static_cast<size_t>(y - 1) * stride;
                for (uint32_t x = 0; x < width; ++x) columns[x] = p[x] * w;
                any = true;
            }
        }
        for (; y < height && sink->rowCells[y0 + y] >> 16 == i; ++y) {
            const uint32_t w = sink->rowCells[y0 + y] & 0xFFFF;
            const uint8_t* p = rows + static_cast<size_t>(y) * stride;
            if (any) {
                for (uint32_t x = 0; x < width; ++x) columns[x] += p[x] * w;
            } else {
                for (uint32_t x = 0; x < width; ++x) columns[x] = p[x] * w;
                any = true;
            }
        }
        if (!any) continue;
        uint64_t* out = sink->sums + static_cast<size_t>(i) * nw;
        // Columns with the same output cell and no remainder are summed
        // before they are weighted.
        for (uint32_t x = 0; x < width;) {
            const uint32_t c = cells[x];
            const uint32_t j = c >> 16;
            if ((c & 0xFFFF) == nw) {
                uint64_t run = 0;
                do run += columns[x++];
                while (x < width && cells[x] == c);
                out[j] += run * nw;
            } else {
                const uint64_t v = columns[x++];
                out[j] += v * (c & 0xFFFF);
                out[j + 1] += v * (nw - (c & 0xFFFF));
            }
        }
    }
}

void closeSink(SampleSink* sink) {
    Raster* r = sink->raster;
    if (sink->sums != nullptr) {
        const uint64_t total = static_cast<uint64_t>(sink->width) * sink->height;
        const uint32_t n = r->width * r->height;
        for (uint32_t k = 0; k < n; ++k) {
            const uint64_t sum = sink->sums[k];
            uint64_t q = sum / total;
            if (2 * (sum % total) >= total) ++q;
            setSampleAtNumber(r, k, static_cast<int32_t>(q));
        }
        r->reduced = 1;
        freeSinkBlocks(r->store->owner->host, sink);
    }
}

void abandonSink(SampleSink* sink) {
    if (sink->raster->store != nullptr) freeSinkBlocks(sink->raster->store->owner->host, sink);
    releaseRaster(sink->raster);
}

}  // namespace norvo
