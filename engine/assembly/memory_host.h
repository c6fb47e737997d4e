// A host of files in memory, for a page parsed as a task.
//
// Only one task of a batch may call the conversion's host (the batch's I/O
// task), so a page parsed as a task reads its bytes and writes its working
// files through a table of callbacks of its own: every file is a region of
// a block that the caller took from the real host beforehand. The parse
// code runs unchanged against it.
//
// The files have fixed capacities: a write past a capacity fails (-1), as
// a full disk would, and is remembered in overflowed. A call the task may
// not make at all (open, openTemp, and alloc or free of memory outside the
// task's own block) fails as well and is remembered in
// refusedCall (an allocation is served from a small scratch region, and
// refused beyond it); a parse that met either is thrown away and parsed
// again the ordinary way. Progress reports are recorded, never answered with a
// cancel, so that the page's reports can be made later, in order, to the
// real host.
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

struct MemoryFile {
    uint8_t* data;
    uint32_t size;      // bytes the file holds
    uint32_t capacity;  // bytes it may hold
    uint32_t pos;
};

// The files of one page task.
enum MemoryFileId : uint32_t {
    PageFile = 0,  // the page's bytes, read whole before the batch
    TextFile,      // the page's document text
    StyleFile,     // its style entries
    LinkFile,      // its links
    AnchorFile,    // its anchors (in place of the page list)
    ItemFile,      // its items
    kMemoryFileCount,
};

struct MemoryHost {
    HostCallbacks callbacks;  // userData points at this MemoryHost
    MemoryFile files[kMemoryFileCount];
    bool overflowed;   // a write did not fit its file
    bool refusedCall;  // a call the task may not make was asked for
    // The Percent values the page's reading reported, in order.
    int32_t* percents;
    uint32_t percentCount;
    uint32_t percentCapacity;
    bool percentsOverflowed;
    // Blocks the task may take (the address of a "saved from url="
    // comment): from the scratch region, never given back one by one.
    // Freeing them, or anything else in the task's own block, changes
    // nothing.
    uint8_t* scratch;
    uint32_t scratchCapacity;
    uint32_t scratchUsed;
    const uint8_t* ownBegin;
    const uint8_t* ownEnd;
};

// Sets up the callbacks and empty files; the regions are given afterwards
// with giveRegion. withProgress: whether the real host takes reports (the
// recorded ones are then replayed).
void initMemoryHost(MemoryHost* m, bool withProgress);

// Makes file id the region [data, data + capacity), holding size bytes.
void giveRegion(MemoryHost* m, MemoryFileId id, uint8_t* data, uint32_t size, uint32_t capacity);

inline FileHandle memoryHandle(MemoryHost* m, MemoryFileId id) { return &m->files[id]; }

}  // namespace norvo
