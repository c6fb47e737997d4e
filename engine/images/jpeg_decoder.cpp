// JPEG (JFIF, Exif or bare) to an 8-bit grey raster: the frame's first
// component.
//
// The stages, one file each: marker segments and tables (jpeg_markers),
// entropy-coded data (jpeg_entropy), the scans (jpeg_sequential,
// jpeg_progressive), the inverse transform (jpeg_idct). Sequential frames are
// decoded straight into the sink (the raster, or its reduction to the fitted
// width); progressive ones collect their coefficients in 16-bit planes
// (which may live in the spill file, and cost only what is written) first.
#include <cstring>

#include "engine/core/host_io.h"
#include "engine/images/image_decoders.h"
#include "engine/images/jpeg_markers.h"
#include "engine/images/jpeg_scans.h"

namespace norvo {

// The planes of a progressive frame. The output component's holds its 16-bit
// coefficients and covers the whole image, rounded up to whole blocks. Every
// other component is only decoded to keep the bit stream in step, for which
// it is enough to know which of its coefficients are nonzero: an 8-bit
// plane of 0/1 flags over the blocks the component has in its own scans.
static bool createPlanes(ImageWorkspace* ws, const JpegDecoder* d, Raster* planes) {
    for (uint32_t i = 0; i < d->componentCount; ++i) {
        const FrameComponent* c = &d->components[i];
        const uint32_t w = i == 0 ? ceilDiv(d->width, 8) : componentBlocksAcross(d, c);
        const uint32_t h = i == 0 ? ceilDiv(d->height, 8) : componentBlocksDown(d, c);
        const bool fits = w <= kMaxCoefficientPlaneSide / 8 && h <= kMaxCoefficientPlaneSide / 8;
        if (!fits || !(i == 0 ? createCoefficientPlane(ws, &planes[i], 8 * w, 8 * h)
                              : createRaster(ws, &planes[i], 8 * w, 8 * h))) {
            while (i-- > 0) releaseRaster(&planes[i]);
            return false;
        }
    }
    return true;
}

bool decodeJpeg(ImageWorkspace* workspace, FileHandle handle, Raster* raster) {
    const HostCallbacks* host = workspace->host;
    HostBlock state(host, sizeof(JpegDecoder));
    if (!state) return false;
    JpegDecoder* d = static_cast<JpegDecoder*>(state.get());
    std::memset(d, 0, sizeof *d);  // undefined tables read as zeros
    if (!readJpegHeaders(workspace, handle, d)) return false;
    SampleSink sink;
    if (!openSink(workspace, &sink, raster, d->width, d->height)) return false;
    raster->bilevel = 0;
    bool ok;
    if (!d->progressive) {
        ok = decodeSequential(d, &sink);
    } else {
        Raster planes[kJpegMaxComponents];
        ok = createPlanes(workspace, d, planes) && decodeProgressive(d, planes, &sink);
        for (Raster& plane : planes) releaseRaster(&plane);
    }
    if (ok) {
        closeSink(&sink);
    } else {
        abandonSink(&sink);
    }
    return ok;
}

}  // namespace norvo
