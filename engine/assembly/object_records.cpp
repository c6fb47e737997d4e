/*
 * Turns rule and image items into packed records, in a single pass over the item stream. Each
 * accepted item becomes a fixed-size entry collected in an accumulator on the stack; add() flushes
 * a full accumulator through writeRecord(), and encodeObjects() flushes what is left at the end. A
 * failed read or write stops the pass with false, and records already handed to the writer are not
 * taken back.
 */
#include "engine/assembly/object_records.h"

#include "engine/assembly/entry_walk.h"
#include "engine/assembly/record_builder.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxEntries = 256;
constexpr uint32_t kSizeLimit = 8192;
constexpr uint32_t kMaxGap = 0x10000;
constexpr uint8_t kFiller = 0, kRule = 1, kImage = 3;
constexpr uint8_t kHasWord = 0x80;

struct Entry {
    uint32_t position;
    uint8_t type, flags;
    uint16_t word;
    uint16_t width, height, number;  // image entries
};

// Only entries below count are meaningful. add() flushes as soon as the array is full, so a slot
// is free at its next call.
struct Accumulator {
    Entry entries[kMaxEntries];
    uint32_t count = 0, words = 0, images = 0;
    uint32_t size = 0;  // the size counter
};

// Needs at least one entry, since the first and last are read unconditionally. The builder's
// capacity covers 256 images: 6 + 14 * 256 = 3590 bytes.
bool writeRecord(Accumulator* a, RecordWriter* writer) {
    RecordBuilder<6 + 4 * kMaxEntries + 2 * kMaxEntries + 8 * kMaxEntries> r;
    r.u16(a->entries[0].position >> 16);
    r.u16(a->entries[a->count - 1].position >> 16);
    r.u16(a->count);
    for (uint32_t i = 0; i < a->count; ++i) r.u16(a->entries[i].position);
    for (uint32_t i = 0; i < a->count; ++i) r.u8(a->entries[i].type);
    for (uint32_t i = 0; i < a->count; ++i) r.u8(a->entries[i].flags);
    const uint32_t blocks = 6 + 4 * a->count + 2 * a->words;
    uint32_t image = 0;
    for (uint32_t i = 0; i < a->count; ++i) {
        const Entry& e = a->entries[i];
        if (!(e.flags & kHasWord)) continue;
        // Block offsets are known before the blocks are written: a rule with a word followed by an
        // image gives 6 + 8 + 4 = 18. Blocks must follow below in the same entry order.
        r.u16(e.type == kImage ? blocks + 8 * image++ : e.word);
    }
    for (uint32_t i = 0; i < a->count; ++i) {
        const Entry& e = a->entries[i];
        if (e.type != kImage) continue;
        r.u16(8);
        r.u16(e.width);
        r.u16(e.height);
        r.u16(e.number);
    }
    a->count = a->words = a->images = a->size = 0;
    return !r.overflow() && writer->begin(RecordKind::Object) && writer->append(r.data(), r.size());
}

bool add(Accumulator* a, const Entry& e, RecordWriter* writer) {
    if (a->count == 0) a->size = 8;
    a->entries[a->count++] = e;
    a->size += 4;
    if (e.flags & kHasWord) {
        ++a->words;
        a->size += 2;
    }
    if (e.type == kImage) {
        ++a->images;
        a->size += 8;
    }
    return (a->count < kMaxEntries && a->size < kSizeLimit) || writeRecord(a, writer);
}

Entry ruleEntry(const RuleItem& rule) {
    Entry e = {};
    e.position = rule.position;
    e.type = kRule;
    const int32_t size = rule.size, width = rule.width;
    e.flags = static_cast<uint8_t>(size < 0 ? 2 : size > 15 ? 15 : size);
    if (rule.noShade != 0) e.flags |= 0x10;
    if (rule.align == 1) e.flags |= 0x20;
    if (rule.align == 2) e.flags |= 0x40;
    if (width >= 0) {
        e.flags |= kHasWord;
        e.word = static_cast<uint16_t>(width > 4095 ? 4095 : width);
    } else if (width > -100) {
        // Half the page width, -50, is stored as 0x8032; -100 and below get no word.
        e.flags |= kHasWord;
        e.word = static_cast<uint16_t>(0x8000 + -width);
    }
    return e;
}

Entry imageEntry(const ImageRefItem& image) {
    Entry e = {};
    e.position = image.position;
    e.type = kImage;
    // Clamping keeps each value inside its two bits: align 1 with border 5 gives 0x8D.
    const uint32_t align = image.align <= 1 ? image.align : 2, border = image.border <= 3 ? image.border : 3;
    e.flags = static_cast<uint8_t>(kHasWord | align | border << 2);
    e.width = image.width;
    e.height = image.height;
    e.number = image.imageNumber;
    return e;
}

}  // namespace

bool encodeObjects(const HostCallbacks* host, FileHandle itemStream, RecordWriter* writer) {
    Accumulator a;
    EntryWalk walk(host, itemStream, 0);
    uint32_t last = 0;  // position of the last entry stored
    for (;;) {
        ItemHeader h;
        const Probe got = walk.header(&h, kItemHeaderSize);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        const ImageRefItem ref = itemAs<ImageRefItem>(h);
        const bool image =
            h.kind == ItemKind::ImageRef && (ref.dataOffset != 0 || ref.duplicateOf != kNoOffset);
        if (h.kind == ItemKind::Rule || image) {
            const Entry e = image ? imageEntry(ref) : ruleEntry(itemAs<RuleItem>(h));
            // From 0 to 200000, fillers go at 65536, 131072 and 196608. The first comparison keeps
            // the unsigned subtraction from wrapping when a position goes backwards. If a filler
            // completes a record, count drops to 0 and the loop ends, as the next record's header
            // carries its own high half.
            while (a.count != 0 && e.position > last && e.position - last > kMaxGap) {
                last += kMaxGap;
                if (!add(&a, Entry{last, kFiller, 0, 0, 0, 0, 0}, writer)) return false;
            }
            if (!add(&a, e, writer)) return false;
            last = e.position;
        }
        // Runs for skipped items too; the 64-bit sum cannot wrap.
        if (!walk.next(uint64_t{kItemHeaderSize} + h.payloadLength)) return false;
    }
    return a.count == 0 || writeRecord(&a, writer);
}

}  // namespace norvo
