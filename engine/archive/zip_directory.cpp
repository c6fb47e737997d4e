// The central directory of a ZIP archive: finding it, reading and checking
// its entries, and looking names up.

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/archive/zip_archive.h"
#include "engine/core/host_io.h"

namespace norvo {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;       // end of central directory record
constexpr uint32_t kZip64EndSignature = 0x06064b50;  // ZIP64 end of central directory record
constexpr uint32_t kLocatorSignature = 0x07064b50;   // ZIP64 end of central directory locator
constexpr uint32_t kEntrySignature = 0x02014b50;     // central directory file header
constexpr uint32_t kEndSize = 22;
constexpr uint32_t kLocatorSize = 20;
constexpr uint32_t kZip64EndSize = 56;
constexpr uint32_t kEntrySize = 46;
constexpr uint32_t kMaxComment = 65535;
constexpr uint16_t kZip64Extra = 0x0001;
// The directory of 65,535 entries with names, extras and comments of 64 KB
// each would not fit a host block; real ones are far below this.
constexpr uint32_t kMaxDirectorySize = 64u << 20;

uint64_t get64le(const uint8_t* p) { return get32le(p) | (static_cast<uint64_t>(get32le(p + 4)) << 32); }

bool readAt(const HostCallbacks* host, FileHandle f, uint32_t offset, uint32_t count, void* buffer) {
    return seekTo(host, f, static_cast<int32_t>(offset)) && readExact(host, f, count, buffer);
}

// Where the directory lies, and how many entries it has.
struct DirectoryPlace {
    uint64_t offset;
    uint64_t size;
    uint64_t count;
    uint32_t end;  // where the end records begin: the directory must lie before
};

// Finds the end of central directory record in the file's tail, and, when
// it defers to ZIP64, the ZIP64 end record.
ArchiveStatus findDirectory(const HostCallbacks* host, FileHandle f, uint32_t fileSize, DirectoryPlace* out) {
    if (fileSize < kEndSize) return ArchiveStatus::Damaged;
    const uint32_t tail = fileSize < kEndSize + kMaxComment ? fileSize : kEndSize + kMaxComment;
    HostBlock block(host, tail);
    if (!block) return ArchiveStatus::HostError;
    const uint32_t tailStart = fileSize - tail;
    if (!readAt(host, f, tailStart, tail, block.get())) return ArchiveStatus::HostError;
    const uint8_t* t = block.bytes();
    int64_t at = -1;
    for (int64_t i = tail - kEndSize; i >= 0; --i)
        if (get32le(t + i) == kEndSignature) {
            at = i;
            break;
        }
    if (at < 0) return ArchiveStatus::Damaged;
    const uint8_t* e = t + at;
    if (get16le(e + 4) != 0 || get16le(e + 6) != 0) return ArchiveStatus::Damaged;  // spans disks
    out->count = get16le(e + 10);
    out->size = get32le(e + 12);
    out->offset = get32le(e + 16);
    out->end = tailStart + static_cast<uint32_t>(at);
    const bool deferred = out->count == 0xFFFF || out->size == 0xFFFFFFFFu || out->offset == 0xFFFFFFFFu;
    if (!deferred) return ArchiveStatus::Opened;

    if (out->end < kLocatorSize) return ArchiveStatus::Damaged;
    uint8_t locator[kLocatorSize];
    if (!readAt(host, f, out->end - kLocatorSize, kLocatorSize, locator)) return ArchiveStatus::HostError;
    if (get32le(locator) != kLocatorSignature) {
        // 65,535 entries exactly need no ZIP64 record.
        return out->count == 0xFFFF && out->size != 0xFFFFFFFFu && out->offset != 0xFFFFFFFFu
                   ? ArchiveStatus::Opened
                   : ArchiveStatus::Damaged;
    }
    const uint64_t recordAt = get64le(locator + 8);
    if (recordAt + kZip64EndSize > out->end - kLocatorSize) return ArchiveStatus::Damaged;
    uint8_t record[kZip64EndSize];
    if (!readAt(host, f, static_cast<uint32_t>(recordAt), kZip64EndSize, record))
        return ArchiveStatus::HostError;
    if (get32le(record) != kZip64EndSignature) return ArchiveStatus::Damaged;
    out->count = get64le(record + 32);
    out->size = get64le(record + 40);
    out->offset = get64le(record + 48);
    out->end = static_cast<uint32_t>(recordAt);
    return ArchiveStatus::Opened;
}

// Takes the ZIP64 values an entry defers to (each field that holds all
// ones, in the order of the extra field) from its extra fields.
bool readZip64Extra(const uint8_t* extra, uint32_t length, uint64_t* size, uint64_t* compressed,
                    uint64_t* offset) {
    for (uint32_t at = 0; at + 4 <= length;) {
        const uint32_t id = get16le(extra + at), n = get16le(extra + at + 2);
        if (at + 4 + n > length) return false;
        if (id == kZip64Extra) {
            const uint8_t* p = extra + at + 4;
            uint32_t left = n;
            for (uint64_t* v : {size, compressed, offset}) {
                if (*v != 0xFFFFFFFFu) continue;
                if (left < 8) return false;
                *v = get64le(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        at += 4 + n;
    }
    return *size != 0xFFFFFFFFu && *compressed != 0xFFFFFFFFu && *offset != 0xFFFFFFFFu;
}

// A name that, used as a path, could reach outside the folder it is put
// in: absolute, with a drive letter, a backslash, a NUL or a ".." segment.
bool isUnsafeName(const uint8_t* name, uint32_t length) {
    if (length == 0 || name[0] == '/') return true;
    if (length >= 2 && name[1] == ':') return true;
    uint32_t segment = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && (name[i] == '\\' || name[i] == 0)) return true;
        if (i == length || name[i] == '/') {
            if (i - segment == 2 && name[segment] == '.' && name[segment + 1] == '.') return true;
            segment = i + 1;
        }
    }
    return false;
}

int compareNames(const uint8_t* a, uint32_t an, const uint8_t* b, uint32_t bn) {
    const int c = std::memcmp(a, b, an < bn ? an : bn);
    if (c != 0) return c;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : c; }

// Reads every entry of the directory block into entries; false when one
// does not lie whole inside the block or its data outside the file. *more
// tells whether another entry follows the last one counted.
bool readEntries(const uint8_t* dir, uint32_t dirSize, uint32_t count, uint32_t dataEnd, ZipEntry* entries,
                 uint32_t* unsafeCount, bool* more) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (dirSize - at < kEntrySize) return false;
        const uint8_t* h = dir + at;
        if (get32le(h) != kEntrySignature) return false;
        const uint32_t nameLength = get16le(h + 28), extraLength = get16le(h + 30),
                       commentLength = get16le(h + 32);
        if (dirSize - at - kEntrySize < nameLength + extraLength + commentLength) return false;
        uint64_t compressed = get32le(h + 20), size = get32le(h + 24), offset = get32le(h + 42);
        if (!readZip64Extra(h + kEntrySize + nameLength, extraLength, &size, &compressed, &offset))
            return false;
        if (offset >= dataEnd || compressed > dataEnd - offset) return false;
        ZipEntry& e = entries[i];
        e.localOffset = static_cast<uint32_t>(offset);
        e.compressedSize = static_cast<uint32_t>(compressed);
        // A size beyond 32 bits is beyond every limit; it is kept as the
        // largest size so that extraction refuses it.
        e.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
        e.crc = get32le(h + 16);
        e.nameOffset = at + kEntrySize;
        e.nameLength = static_cast<uint16_t>(nameLength);
        e.method = static_cast<uint16_t>(get16le(h + 10));
        e.flags = static_cast<uint16_t>(get16le(h + 8));
        e.unsafe = isUnsafeName(h + kEntrySize, nameLength) ? 1 : 0;
        e.reserved = 0;
        *unsafeCount += e.unsafe;
        at += kEntrySize + nameLength + extraLength + commentLength;
    }
    // More entries than the count says (a count that stopped at 65,535
    // without a ZIP64 record) are more than the reader takes.
    *more = dirSize - at >= 4 && get32le(dir + at) == kEntrySignature;
    return true;
}

// Without a central directory (a truncated archive), the entries are
// found by walking the local headers from the start: each gives its name
// and sizes, unless a data descriptor keeps them, which ends the walk, as
// does the first header that is not whole inside the file. Measures when
// entries is null; returns the entries found and the bytes of their names.
uint32_t walkLocalHeaders(const HostCallbacks* host, FileHandle f, uint32_t fileSize, ZipEntry* entries,
                          uint8_t* names, uint32_t* nameBytes, bool* hostError) {
    uint32_t count = 0, at = 0, used = 0;
    while (count < kMaxArchiveEntries && fileSize - at >= 30) {
        uint8_t h[30];
        if (!readAt(host, f, at, 30, h)) {
            *hostError = true;
            return 0;
        }
        if (get32le(h) != 0x04034b50) break;
        const uint32_t flags = get16le(h + 6), nameLength = get16le(h + 26), extraLength = get16le(h + 28);
        const uint32_t compressed = get32le(h + 18), size = get32le(h + 22);
        if ((flags & 0x0008) != 0 || compressed == 0xFFFFFFFFu || size == 0xFFFFFFFFu) break;
        const uint64_t end = uint64_t{at} + 30 + nameLength + extraLength + compressed;
        if (end > fileSize) break;
        if (entries != nullptr) {
            if (!readAt(host, f, at + 30, nameLength, names + used)) {
                *hostError = true;
                return 0;
            }
            ZipEntry& e = entries[count];
            e.localOffset = at;
            e.compressedSize = compressed;
            e.size = size;
            e.crc = get32le(h + 14);
            e.nameOffset = used;
            e.nameLength = static_cast<uint16_t>(nameLength);
            e.method = static_cast<uint16_t>(get16le(h + 8));
            e.flags = static_cast<uint16_t>(flags);
            e.unsafe = isUnsafeName(names + used, nameLength) ? 1 : 0;
            e.reserved = 0;
        }
        used += nameLength;
        count += 1;
        at = static_cast<uint32_t>(end);
    }
    *nameBytes = used;
    return count;
}

// Sorts the entry indices by name and makes the archive's fields point at
// its blocks.
void sortByName(ZipArchive* a, const uint8_t* names, ZipEntry* e, uint32_t* order, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) order[i] = i;
    std::sort(order, order + count, [names, e](uint32_t x, uint32_t y) {
        const int c =
            compareNames(names + e[x].nameOffset, e[x].nameLength, names + e[y].nameOffset, e[y].nameLength);
        return c != 0 ? c < 0 : x < y;
    });
    a->count = count;
    a->names = names;
    a->entries = e;
    a->byName = order;
}

ArchiveStatus recoverArchive(ZipArchive* a) {
    const HostCallbacks* host = a->host;
    bool hostError = false;
    uint32_t nameBytes = 0;
    const uint32_t count =
        walkLocalHeaders(host, a->file, a->fileSize, nullptr, nullptr, &nameBytes, &hostError);
    if (hostError) return ArchiveStatus::HostError;
    if (count == 0) return ArchiveStatus::Damaged;
    void* names = host->alloc(host->userData, nameBytes + 1);
    void* entries = host->alloc(host->userData, (count + 1) * sizeof(ZipEntry));
    void* byName = host->alloc(host->userData, (count + 1) * sizeof(uint32_t));
    a->blocks[0] = names;
    a->blocks[1] = entries;
    a->blocks[2] = byName;
    if (names == nullptr || entries == nullptr || byName == nullptr) {
        closeArchive(a);
        return ArchiveStatus::HostError;
    }
    ZipEntry* e = static_cast<ZipEntry*>(entries);
    uint8_t* n = static_cast<uint8_t*>(names);
    const uint32_t again = walkLocalHeaders(host, a->file, a->fileSize, e, n, &nameBytes, &hostError);
    if (hostError || again != count) {
        closeArchive(a);
        return ArchiveStatus::HostError;
    }
    a->unsafeCount = 0;
    for (uint32_t i = 0; i < count; ++i) a->unsafeCount += e[i].unsafe;
    a->recovered = 1;
    sortByName(a, n, e, static_cast<uint32_t*>(byName), count);
    return ArchiveStatus::Opened;
}

}  // namespace

ArchiveStatus openArchive(const HostCallbacks* host, FileHandle file, ZipArchive* a) {
    std::memset(a, 0, sizeof *a);
    a->host = host;
    a->file = file;
    const int32_t fileSize = seekEnd(host, file);
    if (fileSize < 0) return ArchiveStatus::HostError;
    a->fileSize = static_cast<uint32_t>(fileSize);

    DirectoryPlace place;
    const ArchiveStatus found = findDirectory(host, file, a->fileSize, &place);
    if (found == ArchiveStatus::Damaged) return recoverArchive(a);
    if (found != ArchiveStatus::Opened) return found;
    if (place.count > kMaxArchiveEntries) return ArchiveStatus::TooManyEntries;
    if (place.offset > place.end || place.size > place.end - place.offset || place.size > kMaxDirectorySize ||
        place.count * kEntrySize > place.size)
        return ArchiveStatus::Damaged;

    const uint32_t count = static_cast<uint32_t>(place.count);
    const uint32_t dirSize = static_cast<uint32_t>(place.size);
    void* dir = host->alloc(host->userData, dirSize + 1);
    void* entries = host->alloc(host->userData, (count + 1) * sizeof(ZipEntry));
    void* byName = host->alloc(host->userData, (count + 1) * sizeof(uint32_t));
    a->blocks[0] = dir;
    a->blocks[1] = entries;
    a->blocks[2] = byName;
    if (dir == nullptr || entries == nullptr || byName == nullptr) {
        closeArchive(a);
        return ArchiveStatus::HostError;
    }
    if (!readAt(host, file, static_cast<uint32_t>(place.offset), dirSize, dir)) {
        closeArchive(a);
        return ArchiveStatus::HostError;
    }
    ZipEntry* e = static_cast<ZipEntry*>(entries);
    const uint8_t* names = static_cast<const uint8_t*>(dir);
    bool more = false;
    if (!readEntries(names, dirSize, count, static_cast<uint32_t>(place.offset), e, &a->unsafeCount, &more)) {
        closeArchive(a);
        return recoverArchive(a);
    }
    if (more) {
        closeArchive(a);
        return ArchiveStatus::TooManyEntries;
    }
    sortByName(a, names, e, static_cast<uint32_t*>(byName), count);
    return ArchiveStatus::Opened;
}

void closeArchive(ZipArchive* a) {
    for (void*& b : a->blocks) {
        if (b != nullptr) a->host->free(a->host->userData, b);
        b = nullptr;
    }
    a->count = 0;
    a->names = nullptr;
    a->entries = nullptr;
    a->byName = nullptr;
}

int32_t findEntry(const ZipArchive* a, const char* name, uint32_t length) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>(name);
    // The first of the entries with this name, in directory order.
    uint32_t low = 0, high = a->count;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        const ZipEntry& e = a->entries[a->byName[middle]];
        if (compareNames(a->names + e.nameOffset, e.nameLength, key, length) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    for (uint32_t i = low; i < a->count; ++i) {
        const ZipEntry& e = a->entries[a->byName[i]];
        if (compareNames(a->names + e.nameOffset, e.nameLength, key, length) != 0) break;
        if (!e.unsafe) return static_cast<int32_t>(a->byName[i]);
    }
    // Links in books often differ from the stored names in letter case only.
    for (uint32_t i = 0; i < a->count; ++i) {
        const ZipEntry& e = a->entries[i];
        if (e.unsafe || e.nameLength != length) continue;
        uint32_t j = 0;
        while (j < length && fold(a->names[e.nameOffset + j]) == fold(key[j])) ++j;
        if (j == length) return static_cast<int32_t>(i);
    }
    return -1;
}

}  // namespace norvo
