// Sequential reading of a working file's entries: the header of each entry,
// optionally bytes of its payload, then the next entry by the length its
// header gives. The file position is tracked so that a walk that only reads
// headers makes one read call per entry and seeks only to skip payloads.
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

class EntryWalk {
public:
    EntryWalk(const HostCallbacks* host, FileHandle file, uint32_t start);

    // Reads the header of the entry at offset(): 1 when read, 0 at the end
    // of the file (a short read), -1 when a seek or read fails.
    int header(void* out, uint32_t size);

    // Reads count bytes at `at` bytes from the start of the current entry.
    // 1, or 0 when they cannot all be read.
    int payload(uint32_t at, void* out, uint32_t count);

    // Steps to the entry `length` bytes after the current one (a header's
    // size plus a payload length read from the file, so it is taken in 64
    // bits). 0 when the offset would leave the range of a host file.
    int next(uint64_t length);

    uint32_t offset() const { return offset_; }

private:
    int seekTo(uint32_t position);

    const HostCallbacks* host_;
    FileHandle file_;
    uint32_t offset_;
    int64_t position_ = -1;  // the file's position when known
};

}  // namespace norvo
