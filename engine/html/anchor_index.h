// A sorted index of anchors kept in a working file: the lookup of a page's
// anchors beyond its in-memory table.
//
// ALGORITHM
// The keys are {nameHash, offset} pairs, offset being where the anchor's
// AnchorEntry lies in PageStream; they sort by hash, then by offset, so the
// keys of one hash follow one another in stream order and the first anchor
// registered under a name is met first. The index is built by an external
// merge sort whose memory is one host block: keys are gathered in the
// block, each full block is sorted and written to a working file as a run,
// and runs are then merged two by two, passing from that file to a second
// one and back, until one run remains. The block is then reused for the
// lookup: a fence per segment of the sorted file (the hash of the
// segment's first key) and a cache of one stretch of the file. A lookup
// bisects the fences in memory, then the keys of one segment in the file
// (up to four million keys a segment is one cache stretch: one small host read for
// a lookup, none when the stretch is cached already).
//
// Memory therefore stays one block whatever the number of anchors; only the
// segments grow (by powers of two) once the fences of a segment a stretch
// long would not fit the block.
//
// All operations return true on success and false when a host transfer or
// seek fails. A host that refuses the block or the working file leaves the
// index unavailable, which is no failure: the caller then finds the anchors
// another way.
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

struct AnchorKey {
    uint32_t nameHash;
    uint32_t offset;  // of the AnchorEntry in PageStream
};

constexpr uint32_t kAnchorIndexBlock = 256 * 1024;  // bytes of the index's one host block

class AnchorIndex {
public:
    // blockBytes: the size of the host block; at least 64.
    explicit AnchorIndex(const HostCallbacks* host, uint32_t blockBytes = kAnchorIndexBlock);
    ~AnchorIndex();  // frees the block and closes the working files
    AnchorIndex(const AnchorIndex&) = delete;
    AnchorIndex& operator=(const AnchorIndex&) = delete;

    // Takes the block and a working file; without either the index stays
    // unavailable.
    void open();
    bool available() const { return block_ != nullptr && file_ != nullptr; }

    // Adds a key; the index is available and not finished.
    bool add(AnchorKey key);

    // Sorts the keys added so far and prepares the lookups; the index is
    // available. No key is added afterwards. The index becomes unavailable
    // when the host refuses the second working file that merging needs.
    bool finish();

    uint32_t count() const { return count_; }

    // After finish: *first = the number of keys whose hash is below hash,
    // so that the keys with this hash, if any, begin at *first.
    bool find(uint32_t hash, uint32_t* first);

    // After finish: the key at index at (below count()).
    bool keyAt(uint32_t at, AnchorKey* key);

private:
    bool spillRun();
    bool mergePass(uint32_t runLength, FileHandle from, FileHandle to);
    bool loadFences();

    const HostCallbacks* host_;
    uint32_t blockBytes_;
    AnchorKey* block_ = nullptr;  // host block: a run being gathered, merge buffers, or fences and cache
    FileHandle file_ = nullptr;   // the runs, finally the sorted keys
    uint32_t count_ = 0;          // keys added
    uint32_t gathered_ = 0;       // keys in the block not yet written
    uint32_t segmentKeys_ = 0;    // keys per fence
    uint32_t fenceCount_ = 0;
    uint32_t* fences_ = nullptr;  // in the block
    AnchorKey* cache_ = nullptr;  // in the block, after the fences
    uint32_t cacheKeys_ = 0;      // capacity of the cache
    uint32_t cacheStart_ = 0;     // first key index the cache holds
    uint32_t cacheFill_ = 0;      // keys it holds
};

}  // namespace norvo
