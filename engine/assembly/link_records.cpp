/*
 * Turns resolved links into entries of position, length and target, gathered in an accumulator
 * that is written whenever it reaches 256 entries and once more at the end. Long links are split
 * and long gaps bridged before entries are added, since a length has one byte and a position only
 * 16 bits in the record.
 */
#include "engine/assembly/link_records.h"

#include "engine/assembly/entry_walk.h"
#include "engine/assembly/record_builder.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxEntries = 256;
constexpr uint32_t kMaxSpan = 255;
constexpr uint32_t kMaxGap = 0x10000;

struct Entry {
    uint32_t position;
    uint8_t length;
    uint32_t target;
};

struct Accumulator {
    Entry entries[kMaxEntries];
    uint32_t count = 0;
};

// Needs at least one entry, because it reads the first and the last. The accumulator is emptied
// even when the write fails.
bool writeRecord(Accumulator* a, RecordWriter* writer) {
    RecordBuilder<8 + 8 * kMaxEntries> r;
    const Entry& last = a->entries[a->count - 1];
    const uint32_t end = last.position + last.length;
    r.u16(a->entries[0].position >> 16);
    r.u16(end >> 16);
    r.u16(a->count);
    for (uint32_t i = 0; i < a->count; ++i) r.u16(a->entries[i].position);
    r.u16(end);
    for (uint32_t i = 0; i < a->count; ++i) r.u8(a->entries[i].length);
    for (uint32_t i = 0; i < a->count; ++i) r.u8(0);
    for (uint32_t i = 0; i < a->count; ++i) r.u32(a->entries[i].target);
    a->count = 0;
    return !r.overflow() && writer->begin(RecordKind::Link) && writer->append(r.data(), r.size());
}

// Writes as soon as the 256th entry is in, so the next call finds room.
bool add(Accumulator* a, const Entry& e, RecordWriter* writer) {
    a->entries[a->count++] = e;
    return a->count < kMaxEntries || writeRecord(a, writer);
}

}  // namespace

bool encodeLinks(const HostCallbacks* host, FileHandle linkStream, RecordWriter* writer) {
    Accumulator a;
    EntryWalk walk(host, linkStream, 0);
    uint32_t last = 0;  // position of the last entry stored
    for (;;) {
        LinkEntry link;
        const Probe got = walk.header(&link, sizeof link);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        const bool bookmark = (link.flags & (kLinkGlobalBookmark | kLinkDocumentBookmark)) != 0;
        if ((link.flags & kLinkResolved) && !bookmark && link.target != kNoLocation &&
            link.end > link.start) {
            // With last at 10 and a link at 200000, fillers go to 65546, 131082 and 196618. An
            // empty accumulator needs none, as a new record states its own first high half.
            while (a.count != 0 && link.start > last && link.start - last > kMaxGap) {
                last += kMaxGap;
                if (!add(&a, Entry{last, 0, 0}, writer)) return false;
            }
            // A link of 600 characters at 1000 becomes entries at 1000, 1255 and 1510 with lengths
            // 255, 255 and 90 and the same target.
            for (uint32_t p = link.start, left = link.end - link.start; left != 0;) {
                const uint32_t n = left < kMaxSpan ? left : kMaxSpan;
                if (!add(&a, Entry{p, static_cast<uint8_t>(n), link.target}, writer)) return false;
                last = p;
                p += n;
                left -= n;
            }
        }
        if (!walk.next(linkEntryLength(link))) return false;
    }
    return a.count == 0 || writeRecord(&a, writer);
}

}  // namespace norvo
