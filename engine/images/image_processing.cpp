#include "engine/images/image_processing.h"

#include "engine/core/host_io.h"

namespace norvo {

// The new value of each grey value s: 0 and 255 stay, 1-38 become 1,
// 212-254 become 254, the values between are stretched.
static const uint8_t kContrast[256] = {
    0,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,    // 0-15
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,    // 16-31
    1,   1,   1,   1,   1,   1,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,   // 32-47
    11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,   // 48-63
    27,  28,  29,  30,  31,  32,  32,  33,  34,  35,  35,  36,  37,  39,  39,  40,   // 64-79
    41,  42,  43,  44,  45,  46,  47,  47,  48,  49,  50,  51,  52,  53,  54,  55,   // 80-95
    56,  57,  58,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,   // 96-111
    71,  72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  83,  85,  86,  87,  88,   // 112-127
    89,  90,  91,  93,  94,  95,  96,  97,  99,  100, 101, 102, 103, 105, 106, 107,  // 128-143
    108, 110, 112, 114, 115, 116, 118, 120, 122, 124, 126, 128, 130, 132, 134, 136,  // 144-159
    138, 140, 143, 145, 147, 149, 152, 154, 156, 159, 161, 164, 166, 169, 171, 174,  // 160-175
    176, 178, 179, 181, 183, 185, 186, 188, 189, 190, 192, 194, 196, 198, 200, 202,  // 176-191
    204, 206, 208, 210, 212, 214, 217, 219, 221, 224, 227, 230, 232, 235, 237, 239,  // 192-207
    242, 245, 248, 251, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,  // 208-223
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,  // 224-239
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 255,  // 240-255
};

// The two levels, indexed by sample >> 7.
static const int32_t kTwoLevel[2] = {0, 255};

// The source span of output cell k of n over a side of size full: first
// index, fraction cut off its start, last index and its covered fraction,
// all in units of 1/n (see the file head).
struct Span {
    uint32_t first, firstCut, last, lastPart;
};

static Span spanOf(uint32_t k, uint32_t n, uint32_t full) {
    const uint32_t a = k * full, b = (k + 1) * full;
    return {a / n, a % n, b / n, b % n};
}

// Weight of source index c within a span, for an output side of n cells.
static uint32_t weightAt(const Span& s, uint32_t c, uint32_t n) {
    if (c == s.first && s.firstCut > 0) return n - s.firstCut;
    if (c == s.last) return s.lastPart;
    return n;
}

// The weighted sum of one source row over a column span, as weightAt
// weighs it: the cut first column, the whole columns (weight n, summed
// first) and the covered part of the last one. The whole columns' sum stays
// below 2^32 (at most 32000 samples of 255).
static uint64_t weightedRowSum(const uint8_t* row, const Span& cols, uint32_t n) {
    uint64_t sum = 0;
    uint32_t x = cols.first;
    if (cols.firstCut > 0) {
        sum += static_cast<uint64_t>(n - cols.firstCut) * row[x];
        ++x;
    }
    uint32_t whole = 0;
    for (; x < cols.last; ++x) whole += row[x];
    sum += static_cast<uint64_t>(whole) * n;
    if (cols.lastPart > 0) sum += static_cast<uint64_t>(cols.lastPart) * row[cols.last];
    return sum;
}

// The value of output pixel (j, i), reading the raster through the
// accessors, or straight from samples when that is not null.
static uint8_t scaledPixel(Raster* r, const uint8_t* samples, uint32_t j, uint32_t i, uint32_t nw,
                           uint32_t nh) {
    const uint32_t w = r->width, h = r->height;
    const uint64_t total = static_cast<uint64_t>(w) * h;
    const Span rows = spanOf(i, nh, h);
    // A row equal to last is read only for its covered part; none when 0.
    const uint32_t rowEnd = rows.lastPart > 0 ? rows.last : rows.last - 1;
    const Span cols = spanOf(j, nw, w);
    const uint32_t colEnd = cols.lastPart > 0 ? cols.last : cols.last - 1;
    uint64_t sum = 0;
    for (uint32_t y = rows.first; y <= rowEnd; ++y) {
        const uint32_t base = y * w;
        uint64_t rowSum = 0;
        if (samples != nullptr) {
            rowSum = weightedRowSum(samples + base, cols, nw);
        } else {
            for (uint32_t x = cols.first; x <= colEnd; ++x)
                rowSum += static_cast<uint64_t>(weightAt(cols, x, nw)) *
                          static_cast<uint32_t>(getSampleAtNumber(r, base + x));
        }
        sum += rowSum * weightAt(rows, y, nh);
    }
    uint64_t q = sum / total;
    if (2 * (sum % total) >= total) ++q;
    return static_cast<uint8_t>(q);  // a weighted mean of samples 0 .. 255
}

// Output rows a scaling task computes at most.
static const uint32_t kScaleTaskRows = 4;

// One task of the scaling: output rows [first, end) of an in-memory raster
// into out (stride nw), the source only read.
struct ScaleRows {
    Raster* raster;
    uint8_t* out;
    uint32_t first, end, nw, nh;
};

static void scaleRows(void* arg) {
    const ScaleRows* t = static_cast<const ScaleRows*>(arg);
    const uint8_t* samples = t->raster->store->block;
    for (uint32_t i = t->first; i < t->end; ++i)
        for (uint32_t j = 0; j < t->nw; ++j)
            t->out[static_cast<size_t>(i) * t->nw + j] = scaledPixel(t->raster, samples, j, i, t->nw, t->nh);
}

// The output of an in-memory raster computed by tasks into a block of its
// own, from the untouched source: the same values as computing them in
// place, since no write of the in-place order reaches a sample still read.
// Then stored in place. False, with nothing done, when a block is refused.
static bool scaleInTasks(Raster* r, uint32_t nw, uint32_t nh) {
    const HostCallbacks* host = r->store->owner->host;
    const uint32_t taskCount = (nh + kScaleTaskRows - 1) / kScaleTaskRows;
    const uint64_t size = static_cast<uint64_t>(nw) * nh + taskCount * (sizeof(ScaleRows) + sizeof(void*));
    if (size > 0xFFFFFFFFu) return false;
    HostBlock block(host, static_cast<uint32_t>(size));
    if (!block) return false;
    ScaleRows* tasks = reinterpret_cast<ScaleRows*>(block.bytes());
    void** args = reinterpret_cast<void**>(block.bytes() + taskCount * sizeof(ScaleRows));
    uint8_t* out = block.bytes() + taskCount * (sizeof(ScaleRows) + sizeof(void*));
    for (uint32_t t = 0; t < taskCount; ++t) {
        const uint32_t first = t * kScaleTaskRows;
        tasks[t] =
            ScaleRows{r, out, first, first + kScaleTaskRows < nh ? first + kScaleTaskRows : nh, nw, nh};
        args[t] = &tasks[t];
    }
    runTasks(host, taskCount, scaleRows, args);
    for (uint32_t i = 0; i < nh; ++i)
        for (uint32_t j = 0; j < nw; ++j) setSampleAtIndex(r, nw, j, i, out[static_cast<size_t>(i) * nw + j]);
    return true;
}

uint32_t scaleToWidth(Raster* r, uint32_t newWidth) {
    const uint32_t w = r->width, h = r->height;
    if (newWidth >= w) return h;
    const uint32_t nw = newWidth;
    uint32_t nh = nw * h / w;
    if (nh * w < nw * h) ++nh;
    const bool inMemory = r->store->block != nullptr && r->kind == SampleKind::Grey8;
    if (inMemory) readyAllChunks(r);  // read directly below
    // Rows in memory are scaled as tasks, quickly; spilled ones row by row,
    // each row a chance to cancel.
    if (imageProgress(r->store->owner, ImageStage::Scaling, 0, nh) &&
        (!inMemory || !scaleInTasks(r, nw, nh))) {
        const uint8_t* samples = inMemory ? r->store->block : nullptr;
        for (uint32_t i = 0; i < nh; ++i) {
            if (!imageProgress(r->store->owner, ImageStage::Scaling, i, nh)) break;
            for (uint32_t j = 0; j < nw; ++j)
                setSampleAtIndex(r, nw, j, i, scaledPixel(r, samples, j, i, nw, nh));
        }
    }
    r->width = nw;
    r->height = nh;
    return nh;
}

void applyContrast(Raster* r) {
    const uint32_t n = r->width * r->height;
    for (uint32_t k = 0; k < n; ++k) setSampleAtNumber(r, k, kContrast[getSampleAtNumber(r, k) & 0xFF]);
}

// Adds weight * e / 42 (truncated toward zero) to a neighbour, if it exists.
static void addShare(Raster* r, int32_t x, int32_t y, int32_t weight, int32_t e) {
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= r->width || static_cast<uint32_t>(y) >= r->height)
        return;
    setSample(r, x, y, getSample(r, x, y) + weight * e / 42);
}

void diffuseError(Raster* r) {
    const int32_t w = static_cast<int32_t>(r->width), h = static_cast<int32_t>(r->height);
    static const int32_t kBelow[5] = {2, 4, 8, 4, 2};     // row y + 1, columns x - 2 .. x + 2
    static const int32_t kTwoBelow[5] = {1, 2, 4, 2, 1};  // row y + 2
    for (int32_t y = 0; y < h; ++y) {
        if (!imageProgress(r->store->owner, ImageStage::Finishing, static_cast<uint32_t>(y),
                           static_cast<uint32_t>(h)))
            break;
        const int32_t dir = (y & 1) ? 1 : -1;
        for (int32_t k = 0; k < w; ++k) {
            const int32_t x = dir > 0 ? k : w - 1 - k;
            const int32_t s = getSample(r, x, y);
            const int32_t e = s - kTwoLevel[s >> 7];
            if (e == 0) continue;  // every share would be 0
            addShare(r, x + dir, y, 8, e);
            addShare(r, x + 2 * dir, y, 4, e);
            for (int32_t d = -2; d <= 2; ++d) {
                addShare(r, x + d, y + 1, kBelow[d + 2], e);
                addShare(r, x + d, y + 2, kTwoBelow[d + 2], e);
            }
        }
    }
}

void quantizeTwoLevels(Raster* r) {
    const uint32_t n = r->width * r->height;
    for (uint32_t k = 0; k < n; ++k) setSampleAtNumber(r, k, kTwoLevel[(getSampleAtNumber(r, k) >> 7) & 1]);
}

}  // namespace norvo
