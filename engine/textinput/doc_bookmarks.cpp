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

// Reads bookmark record `index` into raw: Yes when it is a readable
// 20-byte record, No when it is not, which ends the list, and HostError
// when a host call fails. A malformed bookmark area only shortens the list;
// an I/O error must not pass for one, or bookmarks would be lost without a
// word.
Probe readBookmarkRecord(const DocReader& r, uint32_t index, uint8_t raw[kBookmarkSize]) {
    uint32_t offset, size;
    const Probe located = locateRecord(r.host, r.header, r.source, index, &offset, &size);
    if (located != Probe::Yes) return located;
    if (size != kBookmarkSize || offset > INT32_MAX) return Probe::No;
    if (!seekTo(r.host, r.source, static_cast<int32_t>(offset))) return Probe::HostError;
    const int32_t n = r.host->read(r.host->userData, r.source, kBookmarkSize, raw);
    if (n < 0) return Probe::HostError;
    return n == static_cast<int32_t>(kBookmarkSize) ? Probe::Yes : Probe::No;
}

}  // namespace

uint32_t bookmarkCapacity(const DocReader& r) {
    const uint32_t n = r.header.recordCount - r.endRecord;
    return n < kMaxDocBookmarks ? n : kMaxDocBookmarks;
}

bool readBookmarks(const DocReader& r, RecordWriter* writer, MarkList* list) {
    list->count = 0;
    const uint32_t capacity = bookmarkCapacity(r);
    uint32_t nameBytes = 0;
    for (uint32_t k = 0; k < capacity; ++k) {
        uint8_t raw[kBookmarkSize];
        const Probe got = readBookmarkRecord(r, r.endRecord + k, raw);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        uint32_t length = 0;
        while (length < kMaxNameLength && raw[length] != 0) ++length;
        if (nameBytes + length + 1 > kMaxBookmarkNameBytes) break;
        if (list->count == 0) {
            // The counts are filled in once the names are known.
            const uint8_t header[kRecordHeaderSize] = {};
            if (!writer->begin(RecordKind::DocumentBookmarks) || !writer->append(header, kRecordHeaderSize))
                return false;
        }
        uint8_t name[kNameField];
        std::memcpy(name, raw, length);
        name[length] = 0;
        if (!writer->append(name, length + 1)) return false;
        nameBytes += length + 1;
        list->entries[list->count] = MarkEntry{get32be(raw + kNameField), list->count};
        ++list->count;
    }
    if (list->count > 0) {
        if (nameBytes % 2 != 0) {
            const uint8_t pad = 0;
            if (!writer->append(&pad, 1)) return false;
            ++nameBytes;
        }
        uint8_t header[kRecordHeaderSize];
        put16be(header, kBookmarkRecordConstant);
        put16be(header + 2, 0);
        put16be(header + 4, list->count);
        put16be(header + 6, nameBytes);
        if (!writer->patch(0, header, kRecordHeaderSize)) return false;
    }
    std::sort(list->entries, list->entries + list->count,
              [](const MarkEntry& a, const MarkEntry& b) { return a.position < b.position; });
    return true;
}

bool writeBookmarkTargets(RecordWriter* writer, MarkList* list) {
    std::sort(list->entries, list->entries + list->count,
              [](const MarkEntry& a, const MarkEntry& b) { return a.ordinal < b.ordinal; });
    uint8_t chunk[256];
    const uint32_t perChunk = sizeof chunk / 4;
    for (uint32_t i = 0; i < list->count; i += perChunk) {
        const uint32_t n = list->count - i < perChunk ? list->count - i : perChunk;
        for (uint32_t k = 0; k < n; ++k) put32be(chunk + 4 * k, list->entries[i + k].position);
        if (!writer->append(chunk, 4 * n)) return false;
    }
    return true;
}

}  // namespace norvo
