// Images inside pages: each referenced image is decoded, fitted and stored
// in the ItemStream as an ImageDataItem followed by its ImageBitmap, and the
// page's ImageRefItem is completed to point at it. A failing image is left
// out (its ImageRefItem keeps dataOffset 0); it never fails the conversion.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/html/parse_context.h"
#include "engine/html/working_files.h"
#include "engine/images/raster.h"

namespace norvo {

// At most this many images are stored per document (numbers 0 .. 15999).
constexpr uint16_t kMaxImageNumbers = 16000;

// The next image number (then counted), or -1 once 16000 were handed out.
int32_t nextImageNumber(ParseContext* ctx);

// Stores a fitted raster for the ImageRefItem at itemOffset, of which item
// is the caller's copy (completed in place). Images with a side of 0 or
// above 32767, bitmaps over 65000 bytes and images past the 16000th are
// skipped. True when stored or skipped, false when the ItemStream could not
// be written; the image is then not stored, and its number is not used up.
bool storeImage(ParseContext* ctx, const HostCallbacks* host, Raster* raster, uint32_t itemOffset,
                ImageRefItem* item);

// Converts the image open at handle for the ImageRefItem at itemOffset
// (item: the caller's copy), with a temporary spill file of its own and the
// context's options. Nothing here fails the conversion: an image that
// cannot be converted is skipped, and a failed append to the ItemStream
// shows in the context's writeFailed.
void convertPageImage(ParseContext* ctx, FileHandle handle, uint32_t itemOffset, ImageRefItem* item);

}  // namespace norvo
