// Image records: the two bytes 02 01, then one converted image's bitmap,
// one record per image in the order of the image numbers.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"

namespace norvo {

// Copies the payload of every image-data item of the item working file,
// from the first one (firstImageData, -1 when no image was converted) to
// the end of the file, in pieces of at most 512 bytes. False when a read
// or the writer fails.
bool encodeImages(const HostCallbacks* host, FileHandle itemStream, int32_t firstImageData,
                  RecordWriter* writer);

}  // namespace norvo
