/*
 * Answers header and payload requests from a one-block cache. Both turn the current entry's offset
 * into a file position and call copy, which takes what the block holds and refills it from the
 * host at the first missing byte. A host failure comes back as -1 and the end of the file as a
 * short count.
 */
#include "engine/assembly/entry_walk.h"

#include <cstring>

#include "engine/core/host_io.h"

namespace norvo {

EntryWalk::EntryWalk(const HostCallbacks* host, FileHandle file, uint32_t start)
    : host_(host), file_(file), offset_(start) {}

int64_t EntryWalk::copy(uint64_t at, void* out, uint32_t count) {
    uint8_t* to = static_cast<uint8_t*>(out);
    uint32_t done = 0;
    while (done < count) {
        const uint64_t p = at + done;
        // A request may straddle two blocks: 44 bytes at 4080, with the block covering 0 to 4095,
        // take 16 bytes here, refill at 4096 and take the other 28.
        if (p >= blockStart_ && p < blockStart_ + blockFill_) {
            const uint32_t inBlock = static_cast<uint32_t>(p - blockStart_);
            uint32_t n = blockFill_ - inBlock;
            if (n > count - done) n = count - done;
            std::memcpy(to + done, block_ + inBlock, n);
            done += n;
            continue;
        }
        // Refill the block from p.
        if (p > INT32_MAX) return -1;
        if (position_ != static_cast<int64_t>(p)) {
            // Stays -1 when the seek fails, so a later refill seeks again instead of relying on a
            // stale position.
            position_ = -1;
            if (!seekTo(host_, file_, static_cast<int32_t>(p))) return -1;
            position_ = static_cast<int64_t>(p);
        }
        const int32_t got = host_->read(host_->userData, file_, kBlockSize, block_);
        if (got < 0) {
            position_ = -1;
            blockFill_ = 0;
            return -1;
        }
        blockStart_ = p;
        blockFill_ = static_cast<uint32_t>(got);
        position_ += got;
        // A short read only makes a shorter block and the loop asks again; 0 bytes mean the end.
        if (got == 0) break;
    }
    return done;
}

Probe EntryWalk::header(void* out, uint32_t size) {
    const int64_t n = copy(offset_, out, size);
    if (n < 0) return Probe::HostError;
    return n == size ? Probe::Yes : Probe::No;
}

bool EntryWalk::payload(uint32_t at, void* out, uint32_t count) {
    return copy(static_cast<uint64_t>(offset_) + at, out, count) == count;
}

bool EntryWalk::next(uint64_t length) {
    if (length > static_cast<uint64_t>(INT32_MAX - offset_)) return false;
    offset_ += static_cast<uint32_t>(length);
    return true;
}

}  // namespace norvo
