// Link records: which stretches of the document text are hyperlinks, and
// where each one leads.
//
// Record layout (big-endian): highFirst, highEnd, entryCount N (1..256),
// position[N] (low halves), endLow, length[N] (bytes), zero[N], target[N]
// (32 bits each: a text position, or an external reference) -- 8 + 8N
// bytes. A link is covered by entries of at most 255 characters; across a
// gap of more than 65536 characters filler entries (length 0, target 0)
// follow every 65536 characters, so consecutive positions stay at most
// 65536 apart.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"
#include "engine/html/working_files.h"

namespace norvo {

// The target of a resolved link that leads nowhere.
constexpr uint32_t kNoLocation = 0xFFFFFFFF;

// The length of a link working-file entry with its strings.
inline uint32_t linkEntryLength(const LinkEntry& e) {
    return static_cast<uint32_t>(sizeof e) + e.addressLength + e.fragmentLength;
}

// Walks the link working file from its start and writes every resolved
// link that is not a bookmark link and has a location (a target other
// than -1). False when a read or the writer fails.
bool encodeLinks(const HostCallbacks* host, FileHandle linkStream, RecordWriter* writer);

}  // namespace norvo
