#include "engine/textinput/doc_bookmarks.h"

#include <algorithm>
#include <cstring>

#include "engine/core/host_io.h"

namespace norvo {

namespace {

constexpr uint32_t kBookmarkSize = 20;
constexpr uint32_t kNameField = 16;
constexpr uint32_t kMaxNameLength = 15;
constexpr uint32_t kRecordHeaderSize = 8;
constexpr uint16_t kBookmarkRecordConstant = 8;

// Reads bookmark record `index` into raw: 1 when it is a readable 20-byte
// record, 0 when it is not, which ends the list, and -1 when a host call
// fails. A malformed bookmark area only shortens the list; an I/O error
// must not pass for one, or bookmarks would be lost without a word.
int readBookmarkRecord(const DocReader& r, uint32_t index, uint8_t raw[kBookmarkSize]) {
    uint32_t offset, size;
    int hostError = 0;
    if (!locateRecord(r.host, r.header, r.source, index, &offset, &size, &hostError))
        return hostError ? -1 : 0;
    if (size != kBookmarkSize || offset > INT32_MAX) return 0;
    const int32_t at = static_cast<int32_t>(offset);
    if (r.host->seek(r.host->userData, r.source, at, FromStart) != at) return -1;
    const int32_t n = r.host->read(r.host->userData, r.source, kBookmarkSize, raw);
    if (n < 0) return -1;
    return n == static_cast<int32_t>(kBookmarkSize) ? 1 : 0;
}

}  // namespace

uint32_t bookmarkCapacity(const DocReader& r) {
    const uint32_t n = r.header.recordCount - r.endRecord;
    return n < kMaxDocBookmarks ? n : kMaxDocBookmarks;
}

int readBookmarks(const DocReader& r, MarkList* list, uint8_t* names) {
    list->count = 0;
    const uint32_t capacity = bookmarkCapacity(r);
    uint32_t nameBytes = 0;
    for (uint32_t k = 0; k < capacity; ++k) {
        uint8_t raw[kBookmarkSize];
        const int got = readBookmarkRecord(r, r.endRecord + k, raw);
        if (got < 0) return 0;
        if (got == 0) break;
        uint32_t length = 0;
        while (length < kMaxNameLength && raw[length] != 0) ++length;
        if (nameBytes + length + 1 > kMaxBookmarkNameBytes) break;
        uint8_t* name = names + list->count * kBookmarkNameSlot;
        std::memcpy(name, raw, length);
        name[length] = 0;
        nameBytes += length + 1;
        list->entries[list->count] = MarkEntry{get32be(raw + kNameField), list->count};
        ++list->count;
    }
    std::sort(list->entries, list->entries + list->count,
              [](const MarkEntry& a, const MarkEntry& b) { return a.position < b.position; });
    return 1;
}

int writeBookmarkRecord(RecordWriter* writer, MarkList* list, uint32_t reached, const uint8_t* names) {
    const uint32_t kept = reached < list->count ? reached : list->count;
    std::sort(list->entries, list->entries + kept,
              [](const MarkEntry& a, const MarkEntry& b) { return a.ordinal < b.ordinal; });
    list->count = kept;
    if (kept == 0) return 1;

    uint32_t nameBytes = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        const char* name =
            reinterpret_cast<const char*>(names + list->entries[i].ordinal * kBookmarkNameSlot);
        nameBytes += static_cast<uint32_t>(std::strlen(name)) + 1;
    }
    const uint32_t pad = nameBytes % 2;
    uint8_t header[kRecordHeaderSize];
    put16be(header, kBookmarkRecordConstant);
    put16be(header + 2, 0);
    put16be(header + 4, static_cast<uint16_t>(kept));
    put16be(header + 6, static_cast<uint16_t>(nameBytes + pad));
    if (!writer->begin(RecordKind::DocumentBookmarks) || !writer->append(header, kRecordHeaderSize)) return 0;
    for (uint32_t i = 0; i < kept; ++i) {
        const uint8_t* name = names + list->entries[i].ordinal * kBookmarkNameSlot;
        if (!writer->append(name,
                            static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(name))) + 1))
            return 0;
    }
    const uint8_t zero = 0;
    if (pad != 0 && !writer->append(&zero, 1)) return 0;

    uint8_t chunk[256];
    const uint32_t perChunk = sizeof chunk / 4;
    for (uint32_t i = 0; i < kept; i += perChunk) {
        const uint32_t n = kept - i < perChunk ? kept - i : perChunk;
        for (uint32_t k = 0; k < n; ++k) put32be(chunk + 4 * k, list->entries[i + k].position);
        if (!writer->append(chunk, 4 * n)) return 0;
    }
    return 1;
}

}  // namespace norvo
