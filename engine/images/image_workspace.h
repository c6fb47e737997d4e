// What the decoders, the source reader and the raster store share for one
// image.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/core/host_io.h"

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
//
// A decoder that refuses a file for what it is (a kind it does not read, a
// structure it does not know) says why in refusal; a file it cannot make
// sense of says nothing, and counts as damaged.
//
// The one-image document reports its progress: with reportsProgress set,
// the source reader, the spilled raster and the image processing report
// QuietPercent to the host as they go, and an answer of 0 sets canceled;
// the reader then answers as at the end of the data, so the decoder winds
// down at once, and the processing stops.
struct ImageWorkspace {
    ImageWorkspace(const HostCallbacks* h = nullptr, FileHandle spill = nullptr, uint32_t end = 0,
                   bool failed = false, const ConversionOptions* fitOptions = nullptr)
        : host(h), spillFile(spill), spillEnd(end), hostFailed(failed), fit(fitOptions) {}

    const HostCallbacks* host;
    FileHandle spillFile;
    uint32_t spillEnd;
    bool hostFailed;               // set once a seek missed or a read or write answered -1
    const ConversionOptions* fit;  // the options the raster is fitted to, or null
    NoticeText refusal;            // empty unless a decoder refused the file
    bool reportsProgress = false;
    bool canceled = false;
    int32_t lastPercent = -1;  // the percentage reported last
    uint32_t quietCalls = 0;   // calls since then
};

// Records why the file is refused and returns false: return refuseImage(...).
inline bool refuseImage(ImageWorkspace* w, const char* why) {
    if (w->refusal.empty()) w->refusal.add(why);
    return false;
}

// The same with a number before the words: refuseImage(w, 16, "-bit bitmap").
inline bool refuseImage(ImageWorkspace* w, uint64_t number, const char* words) {
    if (w->refusal.empty()) w->refusal.add(number).add(words);
    return false;
}

// The stages of the one-image document, as shares of its percentage.
enum class ImageStage : uint8_t { Decoding, Scaling, Finishing };

// Reports that done of total units of a stage are done, when the workspace
// reports progress: a new percentage at once, an unchanged one every 64th
// call (so that a cancel is heard while the percentage stands still). False
// once the host canceled.
inline bool imageProgress(ImageWorkspace* w, ImageStage stage, uint64_t done, uint64_t total) {
    if (!w->reportsProgress || w->canceled) return !w->canceled;
    static const int32_t kBase[3] = {0, 60, 80}, kShare[3] = {60, 20, 20};
    const int s = static_cast<int>(stage);
    int32_t percent =
        kBase[s] + (total == 0 ? 0 : static_cast<int32_t>(kShare[s] * (done < total ? done : total) / total));
    if (percent == w->lastPercent && ++w->quietCalls % 64 != 0) return true;
    w->lastPercent = percent;
    if (!reportProgress(w->host, QuietPercent, &percent)) w->canceled = true;
    return !w->canceled;
}

// Asks the host whether to go on, at the percentage last reported (spill
// traffic, which has no measure of its own). False once the host canceled.
inline bool imageStillWanted(ImageWorkspace* w) {
    if (!w->reportsProgress || w->canceled) return !w->canceled;
    if (++w->quietCalls % 64 != 0) return true;
    int32_t percent = w->lastPercent < 0 ? 0 : w->lastPercent;
    if (!reportProgress(w->host, QuietPercent, &percent)) w->canceled = true;
    return !w->canceled;
}

}  // namespace norvo
