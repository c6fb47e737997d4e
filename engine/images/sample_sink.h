// Where a decoder puts the samples of its image: the raster at the image's
// own size, or a raster already reduced to the fitted width, so that no
// full-size raster ever exists for an image that will be scaled down.
//
// ALGORITHM
// Reducing a W x H image to W' x H' (H' = ceil(W' H / W)) is the exact box
// filter of scaleToWidth. In units of 1/W' of a source column, source column
// x covers [x W', (x + 1) W') and output column j covers [j W, (j + 1) W);
// in units of 1/H' of a source row, row y covers [y H', (y + 1) H') and
// output row i covers [i H, (i + 1) H). Since the output is no larger in
// either direction, a source column overlaps at most two output columns and
// a source row at most two output rows. Each delivered sample s adds
// (column overlap) x (row overlap) x s to the 64-bit sums of the at most four
// output pixels it overlaps. Integer sums do not depend on the order in which
// samples arrive (bottom-up bitmaps, interlaced GIF passes, JPEG blocks), and
// a sample never delivered adds nothing: rows the file does not hold count
// as black without being produced. Closing the sink divides each sum by
// W x H, rounded to nearest with halves up, which is what scaling the
// full-size raster gives, sample for sample.
//
// A sample is delivered at most once; every decoder here writes each
// position at most once. Without fitting options, for an image that is not
// reduced, and when the host grants no memory for the sums, the sink is the
// raster itself at the image's size (in memory or spilled) and fitting
// scales it afterwards, with the same result.
#pragma once

#include <cstdint>

#include "engine/images/raster.h"

namespace norvo {

struct SampleSink {
    Raster* raster;
    uint32_t width, height;  // the image's own size
    // Reducing: the W' x H' sums, and per source column and row the first
    // output cell it overlaps (high 16 bits) and its overlap there (low 16
    // bits; the rest of W' or H' falls into the next cell). Null otherwise.
    uint64_t* sums;
    uint32_t* columnCells;
    uint32_t* rowCells;
};

// Creates the sink's raster for a width x height image: reduced when the
// workspace carries fitting options that narrow the image, else at the
// image's size. False, with nothing left allocated, when no raster can be
// created (a side above 32000, no memory and no spill space).
bool openSink(ImageWorkspace* workspace, SampleSink* sink, Raster* raster, uint32_t width, uint32_t height);

// Adds the sums of a reducing sink's sample (sample_sink.cpp).
void addToSums(SampleSink* sink, uint32_t x, uint32_t y, uint32_t value);

// Adds a rectangle of samples to a reducing sink's sums: sample (x0 + x,
// y0 + y) is rows[y * stride + x] for x < width, y < height; the parts
// outside the image are dropped. The result equals putSample on each of them
// in any order. Rows are first summed with their row weights into columns
// (column sums stay below 255 x 32000), then each column's sum goes to its
// output cells, so the work per sample is about one multiply-add.
// IN assertion: columns holds width entries, which the call overwrites;
// sums of other output rows than those the rectangle covers are not touched.
void addRectToSums(SampleSink* sink, uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                   const uint8_t* rows, uint32_t stride, uint32_t* columns);

// Delivers sample (x, y) of the image, 0 .. 255; ignored outside the image.
inline void putSample(SampleSink* sink, uint32_t x, uint32_t y, uint32_t value) {
    if (x >= sink->width || y >= sink->height) return;
    if (sink->sums == nullptr) {
        setSampleAtNumber(sink->raster, y * sink->raster->width + x, static_cast<int32_t>(value));
    } else {
        addToSums(sink, x, y, value);
    }
}

// True when samples go straight into a raster of the image's own size.
inline bool sinkIsDirect(const SampleSink* sink) { return sink->sums == nullptr; }

// Finishes the raster: a reducing sink stores its rounded averages and marks
// the raster reduced. Frees the sink's blocks; the raster stays.
void closeSink(SampleSink* sink);

// Frees the sink's blocks and releases its raster (a failed decode).
void abandonSink(SampleSink* sink);

}  // namespace norvo
