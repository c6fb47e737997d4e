/*
 * Carries bookmarks around the decoding of the text: one pass loads them and sorts them by
 * position, a later one writes those the text reached. The list and the name block are shared
 * between the two passes, tied together by each entry's ordinal, so both must stay unchanged in
 * that respect while the positions are rewritten. A malformed record ends the list quietly, while
 * a failed host call fails the whole read.
 */
#include "engine/textinput/doc_bookmarks.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ascii.h"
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
    // The seek takes a signed 32-bit offset, so a larger one ends the list before the cast could
    // turn it negative.
    if (size != kBookmarkSize || offset > INT32_MAX) return Probe::No;
    if (!seekTo(r.host, r.source, static_cast<int32_t>(offset))) return Probe::HostError;
    const int32_t n = r.host->read(r.host->userData, r.source, kBookmarkSize, raw);
    if (n < 0) return Probe::HostError;
    return n == static_cast<int32_t>(kBookmarkSize) ? Probe::Yes : Probe::No;
}

}  // namespace

// Needs endRecord not above recordCount, since the difference is unsigned.
uint32_t bookmarkCapacity(const DocReader& r) {
    const uint32_t n = r.header.recordCount - r.endRecord;
    return n < kMaxDocBookmarks ? n : kMaxDocBookmarks;
}

bool readBookmarks(const DocReader& r, MarkList* list, uint8_t* names) {
    list->count = 0;
    const uint32_t capacity = bookmarkCapacity(r);
    uint32_t nameBytes = 0;
    for (uint32_t k = 0; k < capacity; ++k) {
        uint8_t raw[kBookmarkSize];
        const Probe got = readBookmarkRecord(r, r.endRecord + k, raw);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        const uint32_t length = boundedLength(reinterpret_cast<const char*>(raw), kMaxNameLength);
        if (nameBytes + length + 1 > kMaxBookmarkNameBytes) break;
        uint8_t* name = names + list->count * kBookmarkNameSlot;
        std::memcpy(name, raw, length);
        name[length] = 0;
        nameBytes += length + 1;
        // The ordinal is the count before the increment, the same number that chose the name's
        // slot, so the third bookmark has ordinal 2 and its name at byte 32.
        list->entries[list->count] = MarkEntry{get32be(raw + kNameField), list->count};
        ++list->count;
    }
    std::sort(list->entries, list->entries + list->count,
              [](const MarkEntry& a, const MarkEntry& b) { return a.position < b.position; });
    return true;
}

bool writeBookmarkRecord(RecordWriter* writer, MarkList* list, uint32_t reached, const uint8_t* names) {
    // The cut must come before the re-sort, while the reached entries are still a prefix by
    // position. With positions 50, 10, 900 read in that order and a text of 100 characters, the
    // sorted ordinals are 1, 0, 2; reached is 2, and sorting the kept two gives 0, 1.
    const uint32_t kept = reached < list->count ? reached : list->count;
    std::sort(list->entries, list->entries + kept,
              [](const MarkEntry& a, const MarkEntry& b) { return a.ordinal < b.ordinal; });
    list->count = kept;
    if (kept == 0) return true;

    uint32_t nameBytes = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        // Indexed by ordinal, not i: dropped bookmarks leave gaps in the ordinals.
        const char* name =
            reinterpret_cast<const char*>(names + list->entries[i].ordinal * kBookmarkNameSlot);
        nameBytes += static_cast<uint32_t>(std::strlen(name)) + 1;
    }
    // Names "ab" and "cde" take 3 + 4 = 7 bytes, so one pad byte makes the stored total 8.
    const uint32_t pad = nameBytes % 2;
    uint8_t header[kRecordHeaderSize];
    put16be(header, kBookmarkRecordConstant);
    put16be(header + 2, 0);
    put16be(header + 4, static_cast<uint16_t>(kept));
    put16be(header + 6, static_cast<uint16_t>(nameBytes + pad));
    if (!writer->begin(RecordKind::DocumentBookmarks) || !writer->append(header, kRecordHeaderSize)) return false;
    for (uint32_t i = 0; i < kept; ++i) {
        const uint8_t* name = names + list->entries[i].ordinal * kBookmarkNameSlot;
        if (!writer->append(name,
                            static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(name))) + 1))
            return false;
    }
    const uint8_t zero = 0;
    if (pad != 0 && !writer->append(&zero, 1)) return false;

    uint8_t chunk[256];
    // 64 targets a chunk; 130 bookmarks go out as 64, 64 and 2.
    const uint32_t perChunk = sizeof chunk / 4;
    for (uint32_t i = 0; i < kept; i += perChunk) {
        const uint32_t n = kept - i < perChunk ? kept - i : perChunk;
        for (uint32_t k = 0; k < n; ++k) put32be(chunk + 4 * k, list->entries[i + k].position);
        if (!writer->append(chunk, 4 * n)) return false;
    }
    return true;
}

}  // namespace norvo
