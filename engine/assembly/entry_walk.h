// Sequential reading of a working file's entries: the header of each entry,
// optionally bytes of its payload, then the next entry by the length its
// header gives. Reads go through one 4096-byte block, so a walk over small
// entries makes one host read per block rather than one per entry, and
// seeks only where it skips past the block. The file must not change while
// it is walked.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/core/host_io.h"
#include "engine/html/working_files.h"

namespace norvo {

// Records are only ever appended, so every chain through a working file (the
// page list, a page's inbound links) leads to ever larger offsets. A link
// that does not can only come from a damaged file, and following it could
// go round forever: walkers stop there with a failure.
inline bool leadsForward(int32_t at, int32_t next) { return next == kNoOffset || next > at; }

class EntryWalk {
public:
    EntryWalk(const HostCallbacks* host, FileHandle file, uint32_t start);

    // Reads the header of the entry at offset(): Yes when read, No at the
    // end of the file (a short read), HostError when a seek or read fails.
    Probe header(void* out, uint32_t size);

    // Reads count bytes at `at` bytes from the start of the current entry.
    // False when they cannot all be read.
    bool payload(uint32_t at, void* out, uint32_t count);

    // Steps to the entry `length` bytes after the current one (a header's
    // size plus a payload length read from the file, so it is taken in 64
    // bits). False when the offset would leave the range of a host file.
    bool next(uint64_t length);

    uint32_t offset() const { return offset_; }

private:
    static constexpr uint32_t kBlockSize = 4096;

    // Copies count bytes at the file position `at` into out: the number
    // copied (less at the end of the file), or -1 when the host fails.
    int64_t copy(uint64_t at, void* out, uint32_t count);

    const HostCallbacks* host_;
    FileHandle file_;
    uint32_t offset_;
    uint8_t block_[kBlockSize];
    uint64_t blockStart_ = 0;  // file position of block_[0]
    uint32_t blockFill_ = 0;   // valid bytes in block_
    int64_t position_ = -1;    // the file's position when known
};

}  // namespace norvo
