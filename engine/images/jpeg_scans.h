// The scan decoders: sequential (one pass straight into the raster) and
// progressive (coefficient planes filled scan by scan, transformed at the
// end).
//
// ALGORITHM
// A scan of one component is non-interleaved: its MCU is one block, and the
// component's blocks are visited row by row over the component's own size,
// ceil(X * H / Hmax) x ceil(Y * V / Vmax) samples. A scan of several
// components is interleaved: MCUs of Hmax x Vmax blocks' worth of image
// (8 Hmax x 8 Vmax samples) are visited row by row, each holding H x V
// blocks of every scan component, in scan order. The output component is the
// frame's first; only its blocks are transformed and stored.
//
// Sequential data errors end the scan, keeping what was written (the rest
// stays black). Progressive scans are checked against T.81's parameter rules
// and any entropy error fails the image; a broken segment or the end of the
// file between scans ends the scans, and the image is rebuilt from those
// read.
//
// REFERENCES: ITU-T T.81 A.2 (MCU order), F.2 (sequential decoding), G.1.2
// (progressive decoding: DC first and refinement, AC first and refinement,
// end-of-band runs).
#pragma once

#include "engine/images/jpeg_state.h"
#include "engine/images/sample_sink.h"

namespace norvo {

// The MCU grid of the current scan.
struct ScanLayout {
    uint32_t mcusAcross, mcusDown;
    uint32_t interleaved;
};

inline uint32_t ceilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Blocks across and down a component has in a non-interleaved scan.
inline uint32_t componentBlocksAcross(const JpegDecoder* d, const FrameComponent* c) {
    return ceilDiv(ceilDiv(d->width * c->h, d->maxH), 8);
}
inline uint32_t componentBlocksDown(const JpegDecoder* d, const FrameComponent* c) {
    return ceilDiv(ceilDiv(d->height * c->v, d->maxV), 8);
}

inline ScanLayout layoutScan(const JpegDecoder* d) {
    if (d->scanCount == 1)
        return {componentBlocksAcross(d, d->scanComponents[0]), componentBlocksDown(d, d->scanComponents[0]),
                0};
    return {ceilDiv(d->width, 8 * d->maxH), ceilDiv(d->height, 8 * d->maxV), 1};
}

// Counts an MCU down toward the next restart marker.
inline void countMcu(JpegDecoder* d) {
    if (d->restartCountdown > 0) d->restartCountdown -= 1;
}

// Delivers an 8 x 8 block of samples with its top-left corner at (x0, y0);
// samples outside the image are dropped.
void storeBlock(SampleSink* sink, uint32_t x0, uint32_t y0, const uint8_t* samples);

// The same into a raster of the image's own size. Tasks may store blocks
// of one raster at once only when its chunks are all ready
// (rasterInMemory makes them so), since nothing is then initialised.
void storeBlockInRaster(Raster* raster, uint32_t x0, uint32_t y0, const uint8_t* samples);

// Decodes the first scan into the sink. False only when the scan does not
// hold the output component; data errors end it early with true.
bool decodeSequential(JpegDecoder* d, SampleSink* sink);

// Decodes every scan into the planes (one per frame component, each large
// enough for all its blocks: planes[0], the output component's, of 16-bit
// coefficients, the others 8-bit, of nonzero flags) and rebuilds the image
// from planes[0] into the sink. False on a scan-parameter or entropy error.
bool decodeProgressive(JpegDecoder* d, Raster* planes, SampleSink* sink);

}  // namespace norvo
