// The one-image document: what an image given as the source becomes. A fixed
// 252-byte prefix (database header, record list and the first five records
// of a document whose text is one line feed with image 0 at position 0, and
// the two leading bytes of the image record) followed by the ImageBitmap.
#pragma once

#include "engine/core/host.h"
#include "engine/core/host_io.h"
#include "engine/core/request.h"
#include "engine/images/raster.h"

namespace norvo {

constexpr uint32_t kSingleImagePrefixSize = 252;

// Decodes the source, fits the image and writes the whole document to the
// destination (fresh, at position 0), titled with at most 31 bytes of title
// and dated time. spillFile is a temporary file for a raster the host has no
// memory for. Progress goes to the host as QuietPercent reports while the
// image is decoded, scaled and dithered; Canceled when one is answered with
// 0. Failed on any failure: an unrecognised or undecodable image, a side of
// 0 or above 32000, a bitmap over 65000 bytes, a failed write; the reason,
// when it is not a host call's, goes to the host as a FailureReason notice.
StepResult convertImageFile(const HostCallbacks* host, FileHandle source, const char* title,
                            const ConversionOptions& options, const LocalTime& time, FileHandle spillFile,
                            FileHandle destination);

// Writes the document of a fitted raster at the destination's current
// position (0). False on a short write or a bitmap over 65000 bytes.
bool writeSingleImageDocument(const HostCallbacks* host, Raster* raster, const char* title,
                              const LocalTime& time, FileHandle destination);

}  // namespace norvo
