/*
 * Turns the style working file into text-format records. encodeTextFormats lays each style over
 * the text up to the next entry, addRun packs these stretches into one Accumulator, and
 * writeRecord empties it at 256 runs or at the end of the file. Runs must arrive in text order
 * without gaps, because a record stores the run starts and just one final end.
 */
#include "engine/assembly/text_format_records.h"

#include "engine/assembly/entry_walk.h"
#include "engine/assembly/record_builder.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxRuns = 256;
constexpr uint32_t kMaxRunLength = 0x10000;

struct Run {
    uint32_t start;
    uint16_t attributes;
    uint16_t extension;
};

struct Accumulator {
    Run runs[kMaxRuns];
    uint32_t count = 0;
    uint32_t extensions = 0;
    uint32_t highStart = 0;  // the first record's is 0; later ones continue from highEnd
    uint32_t end = 0;        // end of the last run
};

bool writeRecord(Accumulator* a, RecordWriter* writer) {
    RecordBuilder<10 + 4 * kMaxRuns + 2 * kMaxRuns> r;
    r.u16(a->highStart);
    r.u16(a->end >> 16);
    r.u16(a->count);
    for (uint32_t i = 0; i < a->count; ++i) r.u16(a->runs[i].start);
    r.u16(a->end);
    for (uint32_t i = 0; i < a->count; ++i) r.u16(a->runs[i].attributes);
    r.u16(a->extensions);
    for (uint32_t i = 0; i < a->count; ++i)
        if (a->runs[i].attributes & 0x8000) r.u16(a->runs[i].extension);
    // The next run begins where this record ends, so its high half is known before that run
    // arrives.
    a->highStart = a->end >> 16;
    a->count = a->extensions = 0;
    return !r.overflow() && writer->begin(RecordKind::TextFormat) && writer->append(r.data(), r.size());
}

bool addRun(Accumulator* a, uint32_t start, uint32_t length, const StyleRecord& style, RecordWriter* writer) {
    Run& run = a->runs[a->count++];
    run.start = start;
    run.attributes = attributeWord(style);
    run.extension = extensionWord(style);
    if (run.attributes & 0x8000) ++a->extensions;
    a->end = start + length;
    // Writing as soon as the last slot is taken keeps count below kMaxRuns on entry, which the
    // index into runs relies on.
    return a->count < kMaxRuns || writeRecord(a, writer);
}

}  // namespace

uint16_t attributeWord(const StyleRecord& s) {
    uint32_t w = static_cast<uint32_t>(s.size) & 7;
    if (s.heading == 1) w |= 1u << 3;
    if (s.mono == 1) w |= 1u << 4;
    if (s.bold == 1) w |= 1u << 5;
    if (s.underline == 1) w |= 1u << 6;
    if (s.underline == 2) w |= 2u << 6;
    if (s.italic == 1) w |= 1u << 8;
    if (s.strike == 1) w |= 1u << 9;
    if (s.sub == 1) w |= 1u << 10;
    if (s.sup == 1) w |= 1u << 11;
    if (s.align == 1) w |= 1u << 12;
    if (s.align == 2) w |= 2u << 12;
    // writeRecord stores an extension only where this bit is set, so unindented text outside an
    // item's start costs no extra word.
    if (s.indent > 0 || s.itemStart == 1) w |= 1u << 15;
    return static_cast<uint16_t>(w);
}

uint16_t extensionWord(const StyleRecord& s) {
    uint32_t w = static_cast<uint32_t>(s.indent) & 7;
    if (s.itemStart == 1) {
        if (s.listType >= 0 && s.listType <= 7) w |= static_cast<uint32_t>(s.listType) << 3;
        w |= 1u << 6;
        // Indent 2, list type 3 and number 5 give 2 + 24 + 64 + 1024 = 0x045A. Numbers wrap after
        // 256, so 257 is stored as 0, like 1.
        if (s.listType >= 3 && s.listType <= 7) w |= ((static_cast<uint32_t>(s.listNumber) - 1) & 255) << 8;
    }
    return static_cast<uint16_t>(w);
}

bool encodeTextFormats(const HostCallbacks* host, FileHandle styleStream, RecordWriter* writer) {
    Accumulator a;
    StyleRecord style = defaultStyle();
    uint32_t current = 0;
    EntryWalk walk(host, styleStream, 0);
    for (;;) {
        StyleEntry entry;
        const Probe got = walk.header(&entry, sizeof entry);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        const uint32_t p = entry.textPos;
        // A style reaching from 0 to 150000 becomes runs of 65536, 65536 and 18928. An entry at
        // the current position adds no run and just replaces the style.
        while (current < p) {
            const uint32_t length = p - current < kMaxRunLength ? p - current : kMaxRunLength;
            if (!addRun(&a, current, length, style, writer)) return false;
            current += length;
        }
        style = entry.style;
        current = p;
        if (!walk.next(sizeof entry)) return false;
    }
    return a.count == 0 || writeRecord(&a, writer);
}

}  // namespace norvo
