#include "engine/assembly/entry_walk.h"

#include "engine/core/host_io.h"

namespace norvo {

EntryWalk::EntryWalk(const HostCallbacks* host, FileHandle file, uint32_t start)
    : host_(host), file_(file), offset_(start) {}

int EntryWalk::seekTo(uint32_t position) {
    if (position_ == position) return 1;
    position_ = -1;
    if (position > INT32_MAX || !norvo::seekTo(host_, file_, static_cast<int32_t>(position))) return 0;
    position_ = position;
    return 1;
}

int EntryWalk::header(void* out, uint32_t size) {
    if (!seekTo(offset_)) return -1;
    const int32_t n = host_->read(host_->userData, file_, size, out);
    if (n < 0) {
        position_ = -1;
        return -1;
    }
    position_ += n;
    return n == static_cast<int32_t>(size) ? 1 : 0;
}

int EntryWalk::payload(uint32_t at, void* out, uint32_t count) {
    if (at > INT32_MAX - offset_ || !seekTo(offset_ + at)) return 0;
    if (!readExact(host_, file_, count, out)) {
        position_ = -1;
        return 0;
    }
    position_ += count;
    return 1;
}

int EntryWalk::next(uint64_t length) {
    if (length > static_cast<uint64_t>(INT32_MAX - offset_)) return 0;
    offset_ += static_cast<uint32_t>(length);
    return 1;
}

}  // namespace norvo
