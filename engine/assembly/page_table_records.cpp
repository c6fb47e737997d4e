/*
 * Gathers the ends of the document's pages into page-table records. encodePageTable walks the item
 * working file once and collects 16-bit words in one Accumulator, which writeRecord hands to the
 * writer and empties when it is full and once more at the end. Each record opens with the position
 * the one before it closed with.
 */
#include "engine/assembly/page_table_records.h"

#include "engine/assembly/entry_walk.h"
#include "engine/assembly/record_builder.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kWordsPerRecord = 256;            // a record is written once it holds this many
constexpr uint32_t kMaxWords = kWordsPerRecord + 2;  // an escape may pass the mark by two

struct Accumulator {
    uint16_t words[kMaxWords];
    uint32_t count = 0;
    uint32_t highFirst = 0, firstPage = 0, lastPage = 0;
};

bool writeRecord(Accumulator* a, uint32_t lastPosition, RecordWriter* writer) {
    RecordBuilder<10 + 2 * kMaxWords> r;
    r.u16(a->highFirst);
    r.u16(lastPosition >> 16);
    r.u16(a->firstPage);
    r.u16(a->lastPage);
    r.u16(a->count);
    for (uint32_t i = 0; i < a->count; ++i) r.u16(a->words[i]);
    a->count = 0;
    return !r.overflow() && writer->begin(RecordKind::PageTable) && writer->append(r.data(), r.size());
}

}  // namespace

bool encodePageTable(const HostCallbacks* host, FileHandle itemStream, RecordWriter* writer,
                     uint32_t* pageCount) {
    Accumulator a;
    EntryWalk walk(host, itemStream, 0);
    uint32_t previous = 0, pages = 0;
    *pageCount = 0;
    for (;;) {
        ItemHeader h;
        const Probe got = walk.header(&h, kItemHeaderSize);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        const uint32_t position = h.position;
        // previous starts at 0, so this one test drops both a page end at position 0 and a
        // repeated one.
        if (h.kind == ItemKind::PageEnd && position != previous) {
            if (a.count == 0) {
                a.highFirst = previous >> 16;
                a.words[a.count++] = static_cast<uint16_t>(previous);
                a.firstPage = pages;
            }
            // From 0xFFF0 to 0x20010 is a step of 0x10020, too wide for one word, so 0xFFF0 is
            // repeated, then 0x0002 and 0x0010 follow.
            if (position - previous >= 0x10000) {
                a.words[a.count] = a.words[a.count - 1];
                a.words[a.count + 1] = static_cast<uint16_t>(position >> 16);
                a.count += 2;
            }
            a.words[a.count++] = static_cast<uint16_t>(position);
            a.lastPage = pages++;
            previous = position;
            if (a.count >= kWordsPerRecord && !writeRecord(&a, position, writer)) return false;
        }
        if (!walk.next(uint64_t{kItemHeaderSize} + h.payloadLength)) return false;
    }
    *pageCount = pages;
    // A lone page leaves its words unwritten; with more pages, a count of 0 means the last page
    // end already completed a record.
    return pages <= 1 || a.count == 0 || writeRecord(&a, previous, writer);
}

}  // namespace norvo
