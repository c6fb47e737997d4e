/*
 * Implements the host callbacks over memory supplied by the caller, so code written against
 * HostCallbacks can run without real files or a heap. initMemoryHost fills the callback table and
 * giveRegion then attaches each file's bytes, in that order because the first clears the files.
 * Refused calls and overflows are noted in flags on the MemoryHost.
 */
#include "engine/assembly/memory_host.h"

#include <cstring>

namespace norvo {

namespace {

MemoryHost* hostOf(void* userData) { return static_cast<MemoryHost*>(userData); }
MemoryFile* fileOf(FileHandle h) { return static_cast<MemoryFile*>(h); }

FileHandle refuseOpen(void* userData, const char*, int) {
    hostOf(userData)->refusedCall = true;
    return nullptr;
}

FileHandle refuseTemp(void* userData) {
    hostOf(userData)->refusedCall = true;
    return nullptr;
}

// The files belong to the caller: closing one changes nothing.
int closeFile(void*, FileHandle) { return 1; }

int32_t seekFile(void*, FileHandle h, int32_t offset, int whence) {
    MemoryFile* f = fileOf(h);
    int64_t base = 0;
    if (whence == FromCurrent)
        base = f->pos;
    else if (whence == FromEnd)
        base = f->size;
    else if (whence != FromStart)
        return -1;
    // Added in 64 bits, as the sum can leave the 32-bit range. A position past the end is
    // accepted, and a refused seek leaves pos unchanged.
    const int64_t to = base + offset;
    if (to < 0 || to > INT32_MAX) return -1;
    f->pos = static_cast<uint32_t>(to);
    return static_cast<int32_t>(to);
}

int32_t readFile(void*, FileHandle h, uint32_t count, void* buffer) {
    MemoryFile* f = fileOf(h);
    // A seek may have put pos past the end; returning here keeps size - pos from wrapping.
    if (f->pos >= f->size) return 0;
    const uint32_t n = count < f->size - f->pos ? count : f->size - f->pos;
    std::memcpy(buffer, f->data + f->pos, n);
    f->pos += n;
    return static_cast<int32_t>(n);
}

int32_t writeFile(void* userData, FileHandle h, uint32_t count, const void* buffer) {
    MemoryFile* f = fileOf(h);
    // A write is done whole or not at all. Testing count first keeps capacity - count from
    // wrapping: with capacity 100 and pos 90, 20 bytes are refused because 90 is above 80.
    if (count > f->capacity || f->pos > f->capacity - count) {
        hostOf(userData)->overflowed = true;
        return -1;
    }
    // Writing past the end leaves zero bytes between, as a file does.
    if (f->pos > f->size) std::memset(f->data + f->size, 0, f->pos - f->size);
    std::memcpy(f->data + f->pos, buffer, count);
    f->pos += count;
    if (f->pos > f->size) f->size = f->pos;
    return static_cast<int32_t>(count);
}

void* scratchAlloc(void* userData, uint32_t size) {
    MemoryHost* m = hostOf(userData);
    // Rounds up to a multiple of 8, so after 13 used bytes the next block starts at 16. Blocks are
    // handed out in sequence, and ownFree gives none back.
    const uint32_t at = (m->scratchUsed + 7u) & ~7u;
    if (at > m->scratchCapacity || size > m->scratchCapacity - at) {
        m->refusedCall = true;
        return nullptr;
    }
    m->scratchUsed = at + size;
    return m->scratch + at;
}

int ownFree(void* userData, void* p) {
    MemoryHost* m = hostOf(userData);
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Only notes a pointer outside ownBegin to ownEnd; while both are null, as initMemoryHost
    // leaves them, each pointer counts as outside.
    if (b < m->ownBegin || b >= m->ownEnd) m->refusedCall = true;
    return 1;
}

int recordProgress(void* userData, int kind, void* data) {
    MemoryHost* m = hostOf(userData);
    if (kind != Percent) {
        m->refusedCall = true;
        return 1;
    }
    if (m->percentCount == m->percentCapacity) {
        // The report is dropped, but the answer is the same 1 as for a recorded one.
        m->percentsOverflowed = true;
        return 1;
    }
    m->percents[m->percentCount++] = *static_cast<const int32_t*>(data);
    return 1;
}

}  // namespace

void initMemoryHost(MemoryHost* m, bool withProgress) {
    HostCallbacks& c = m->callbacks;
    c = HostCallbacks{};
    // The callbacks find their state through this pointer, so the MemoryHost must stay at its
    // address while they are in use.
    c.userData = m;
    c.open = refuseOpen;
    c.close = closeFile;
    c.seek = seekFile;
    c.read = readFile;
    c.write = writeFile;
    c.openTemp = refuseTemp;
    c.alloc = scratchAlloc;
    c.free = ownFree;
    c.progress = withProgress ? recordProgress : nullptr;
    for (MemoryFile& f : m->files) f = MemoryFile{nullptr, 0, 0, 0};
    m->overflowed = false;
    m->refusedCall = false;
    m->percentCount = 0;
    m->percentsOverflowed = false;
    m->scratch = nullptr;
    m->scratchCapacity = m->scratchUsed = 0;
    m->ownBegin = m->ownEnd = nullptr;
}

void giveRegion(MemoryHost* m, MemoryFileId id, uint8_t* data, uint32_t size, uint32_t capacity) {
    m->files[id] = MemoryFile{data, size, capacity, 0};
}

}  // namespace norvo
