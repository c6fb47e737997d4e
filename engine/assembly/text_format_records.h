// Text-format records: the style of every character of the document text,
// as runs of one attribute word each.
//
// Record layout (big-endian): highStart, highEnd, runCount N (1..256),
// runStart[N], endLow, attributes[N], extensionCount M, extensions[M] -- 10
// + 4N + 2M bytes. Positions are stored as their low 16 bits; a run is never
// longer than 65536 characters, so each start follows the one before it by
// 1..65536 and a reader can widen them again from highStart.
//
// Attribute word: bits 0-2 size, 3 heading, 4 mono, 5 bold, 6-7 underline
// (01 underlined, 10 hyperlink), 8 italic, 9 strike, 10 sub, 11 sup, 12-13
// alignment (01 center, 10 right), 15 an extension word follows. Extension
// word: bits 0-2 indent, 3-5 list marker kind and 6 on an item's first line,
// 8-15 the item number less one for numbered lists.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"
#include "engine/html/style_stack.h"

namespace norvo {

uint16_t attributeWord(const StyleRecord& s);
uint16_t extensionWord(const StyleRecord& s);

// Reads the style working file from its start (4-byte position, then a
// StyleRecord, per entry) and writes the runs it describes: the default
// style before the first entry, each entry's style from its position to the
// next entry's. Text after the last entry gets no run. False when a read
// or the writer fails.
bool encodeTextFormats(const HostCallbacks* host, FileHandle styleStream, RecordWriter* writer);

}  // namespace norvo
