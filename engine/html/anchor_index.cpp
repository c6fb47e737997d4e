// The external merge sort of anchor keys and the lookup in its result.
// Keys are written and read as arrays of AnchorKey in host byte order.

#include "engine/html/anchor_index.h"

#include <algorithm>
#include <utility>

#include "engine/core/host_io.h"

namespace norvo {

namespace {

bool keyBefore(const AnchorKey& a, const AnchorKey& b) {
    return a.nameHash != b.nameHash ? a.nameHash < b.nameHash : a.offset < b.offset;
}

constexpr uint32_t kKeyBytes = sizeof(AnchorKey);
constexpr uint32_t kMaxCacheKeys = 64;  // keys per cached stretch of the sorted file: one 512-byte read

bool seekToKey(const HostCallbacks* host, FileHandle f, uint32_t key) {
    return seekTo(host, f, static_cast<int32_t>(key * kKeyBytes));
}

// One run of a merge pass, read through its part of the block.
struct RunReader {
    const HostCallbacks* host;
    FileHandle file;
    uint32_t next;  // first key not yet read
    uint32_t end;   // key after the run
    AnchorKey* buffer;
    uint32_t capacity;
    uint32_t pos = 0;
    uint32_t fill = 0;

    bool empty() const { return pos == fill && next == end; }

    // Makes the next key available at buffer[pos] unless the run is empty.
    bool refill() {
        if (pos < fill || next == end) return true;
        const uint32_t n = std::min(capacity, end - next);
        if (!seekToKey(host, file, next) || !readExact(host, file, n * kKeyBytes, buffer)) return false;
        next += n;
        pos = 0;
        fill = n;
        return true;
    }
};

}  // namespace

AnchorIndex::AnchorIndex(const HostCallbacks* host, uint32_t blockBytes)
    : host_(host), blockBytes_(std::max<uint32_t>(blockBytes, 64) / kKeyBytes * kKeyBytes) {}

AnchorIndex::~AnchorIndex() {
    if (block_ != nullptr) host_->free(host_->userData, block_);
    if (file_ != nullptr) host_->close(host_->userData, file_);
}

void AnchorIndex::open() {
    block_ = static_cast<AnchorKey*>(host_->alloc(host_->userData, blockBytes_));
    if (block_ == nullptr) return;
    file_ = host_->openTemp(host_->userData);
    if (file_ != nullptr) return;
    host_->free(host_->userData, block_);
    block_ = nullptr;
}

bool AnchorIndex::add(AnchorKey key) {
    block_[gathered_++] = key;
    count_ += 1;
    return gathered_ < blockBytes_ / kKeyBytes || spillRun();
}

// Sorts the gathered keys and appends them to the file as one run. The
// runs are written in order and nothing else moves the file's position
// while they are gathered, so the writes need no seek.
bool AnchorIndex::spillRun() {
    std::sort(block_, block_ + gathered_, keyBefore);
    const bool written = writeExact(host_, file_, gathered_ * kKeyBytes, block_);
    gathered_ = 0;
    return written;
}

// Merges the runs of runLength keys of from (the last one may be shorter)
// pairwise into runs twice as long in to. The block is split in three: one
// buffer for each run of a pair and one for the output.
bool AnchorIndex::mergePass(uint32_t runLength, FileHandle from, FileHandle to) {
    const uint32_t part = blockBytes_ / kKeyBytes / 3;
    AnchorKey* out = block_ + 2 * part;
    uint32_t outFill = 0;
    if (!seekTo(host_, to, 0)) return false;
    for (uint32_t start = 0; start < count_;) {
        const uint32_t middle = start + std::min(count_ - start, runLength);
        const uint32_t end = middle + std::min(count_ - middle, runLength);
        RunReader a{host_, from, start, middle, block_, part};
        RunReader b{host_, from, middle, end, block_ + part, part};
        for (;;) {
            if (!a.refill() || !b.refill()) return false;
            if (a.empty() && b.empty()) break;
            RunReader* take =
                b.empty() || (!a.empty() && keyBefore(a.buffer[a.pos], b.buffer[b.pos])) ? &a : &b;
            out[outFill++] = take->buffer[take->pos++];
            if (outFill == part) {
                if (!writeExact(host_, to, outFill * kKeyBytes, out)) return false;
                outFill = 0;
            }
        }
        start = end;
    }
    return outFill == 0 || writeExact(host_, to, outFill * kKeyBytes, out);
}

bool AnchorIndex::finish() {
    if (gathered_ > 0 && !spillRun()) return false;
    const uint32_t runLength = blockBytes_ / kKeyBytes;
    if (count_ > runLength) {
        FileHandle spare = host_->openTemp(host_->userData);
        if (spare == nullptr) {
            host_->close(host_->userData, file_);
            host_->free(host_->userData, block_);
            file_ = nullptr;
            block_ = nullptr;
            return true;
        }
        for (uint64_t length = runLength; length < count_; length *= 2) {
            if (!mergePass(static_cast<uint32_t>(length), file_, spare)) {
                host_->close(host_->userData, spare);
                return false;
            }
            std::swap(file_, spare);
        }
        host_->close(host_->userData, spare);
    }
    return loadFences();
}

// Lays the block out for lookups: fences from its start, the cache at its
// end. A segment is one cache stretch, or twice as long as often as needed
// for the fences to fit.
bool AnchorIndex::loadFences() {
    cacheKeys_ = std::min(kMaxCacheKeys, blockBytes_ / kKeyBytes / 2);
    cache_ = block_ + (blockBytes_ / kKeyBytes - cacheKeys_);
    fences_ = reinterpret_cast<uint32_t*>(block_);
    const uint32_t fenceCapacity = (blockBytes_ - cacheKeys_ * kKeyBytes) / sizeof(uint32_t);
    segmentKeys_ = cacheKeys_;
    cacheFill_ = 0;
    if (count_ == 0) return true;
    while ((count_ - 1) / segmentKeys_ + 1 > fenceCapacity) segmentKeys_ *= 2;
    fenceCount_ = (count_ - 1) / segmentKeys_ + 1;
    for (uint32_t j = 0; j < fenceCount_; ++j) {
        AnchorKey k;
        if (!keyAt(j * segmentKeys_, &k)) return false;
        fences_[j] = k.nameHash;
    }
    return true;
}

bool AnchorIndex::keyAt(uint32_t at, AnchorKey* key) {
    if (at - cacheStart_ >= cacheFill_) {
        cacheFill_ = 0;
        cacheStart_ = at - at % cacheKeys_;
        const uint32_t n = std::min(cacheKeys_, count_ - cacheStart_);
        if (!seekToKey(host_, file_, cacheStart_) || !readExact(host_, file_, n * kKeyBytes, cache_))
            return false;
        cacheFill_ = n;
    }
    *key = cache_[at - cacheStart_];
    return true;
}

bool AnchorIndex::find(uint32_t hash, uint32_t* first) {
    // Fences below hash: the keys below hash end in the segment of the last
    // such fence, at the latest at the start of the next one.
    const uint32_t below =
        static_cast<uint32_t>(std::lower_bound(fences_, fences_ + fenceCount_, hash) - fences_);
    if (below == 0) {
        *first = 0;
        return true;
    }
    uint32_t low = (below - 1) * segmentKeys_;
    uint32_t high = std::min(count_, below * segmentKeys_);
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        AnchorKey k;
        if (!keyAt(middle, &k)) return false;
        if (k.nameHash < hash)
            low = middle + 1;
        else
            high = middle;
    }
    *first = low;
    return true;
}

}  // namespace norvo
