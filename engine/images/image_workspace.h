// What the decoders, the source reader and the raster store share for one
// image.
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

// Offsets handed to the host's seek are signed 32-bit.
constexpr uint32_t kMaxFileOffset = 0x7FFFFFFFu;

// The host; a temporary file opened read-write for spilled rasters; the next
// free offset in it (it only grows: spilled regions are never reused); and
// whether a host call failed under a reader or a spilled raster. Readers and
// rasters answer such a failure as the end of the data and a sample of 0, so
// a decoder cannot tell it from a truncated file; the pipeline looks at
// hostFailed instead and drops the image. With fitting options, a decoder
// delivers its raster already reduced to the width those options fit the
// image to (see sample_sink.h); without, at the image's own size.
struct ImageWorkspace {
    const HostCallbacks* host = nullptr;
    FileHandle spillFile = nullptr;
    uint32_t spillEnd = 0;
    bool hostFailed = false;  // set once a seek missed or a read or write answered -1
    const ConversionOptions* fit = nullptr;
};

}  // namespace norvo
