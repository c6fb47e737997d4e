// Bookmark records of the HTML path: the links found inside X-NORVO
// GLOBAL blocks make one record, those inside DOCUMENT blocks another.
//
// Record layout (big-endian): 8, 0, bookmarkCount, nameBytes (16 bits
// each), the names (each at most 255 characters and a 0 byte), one 0 pad
// byte when nameBytes is odd, then one 32-bit target per bookmark in name
// order. Here nameBytes counts the names and their 0 bytes but not the pad
// byte; the targets begin at the first even offset at or after 8 +
// nameBytes either way.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"

namespace norvo {

constexpr uint32_t kMaxBookmarks = 1024;
constexpr uint32_t kBookmarkNameBytesLimit = 32000;

// Writes the GLOBAL record when globalLinkCount is not 0, then the DOCUMENT
// record when documentLinkCount is not 0. A record names each resolved link
// of its kind that has a location by its fragment, in link order, while
// fewer than 1024 were written and the names stay below 32000 bytes. The
// names and targets go straight to RecordStream. A link flagged
// kLinkBookName takes its name from bookNames instead (NUL-terminated names
// back to back, one per such link in link order). False when a read or
// the writer fails.
bool encodeBookmarks(const HostCallbacks* host, FileHandle linkStream, uint32_t globalLinkCount,
                     uint32_t documentLinkCount, const char* bookNames, RecordWriter* writer);

}  // namespace norvo
