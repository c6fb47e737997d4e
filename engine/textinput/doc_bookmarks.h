// PalmDOC bookmarks and the document bookmark record built from them.
//
// The records after the text records, up to kMaxDocBookmarks of them, are
// bookmarks of exactly 20 bytes: a 16-byte name (at most 15 characters,
// ending at the first 0 byte; the 16th byte counts as 0) and the big-endian
// 32-bit offset of the bookmarked character in the decoded text. Reading
// stops at the first record that is not such a bookmark; that is not an
// error. A bookmark names a character of the text, so one at or beyond the
// end of the decoded text (offset 0xFFFFFFFF, say) names none and is left
// out of the record. The record written to RecordStream is, big-endian: 8,
// 0, bookmarkCount, nameBytes (16 bits each), the names each with its 0 byte
// plus one pad byte when their total is odd, then one 32-bit target per
// bookmark, all in reading order. Since which bookmarks stay is known only
// once the text is decoded, the names wait in a block until then.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"
#include "engine/core/host.h"
#include "engine/textinput/doc_reader.h"
#include "engine/textinput/preprocessor.h"

namespace norvo {

constexpr uint32_t kMaxDocBookmarks = 1024;
constexpr uint32_t kMaxBookmarkNameBytes = 32000;

// How many records may be bookmarks: those after the text, at most 1024.
uint32_t bookmarkCapacity(const DocReader& r);

// The names of the bookmarks read: name k (NUL-terminated) at k *
// kBookmarkNameSlot, in a host block of bookmarkCapacity slots.
constexpr uint32_t kBookmarkNameSlot = 16;

// Reads the bookmarks into list (whose entries hold bookmarkCapacity
// entries; count is set) and their names into names, nothing more. On
// return the list is sorted by position, each ordinal giving the reading
// order and the name's slot. False when a host call fails.
bool readBookmarks(const DocReader& r, MarkList* list, uint8_t* names);

// Writes the document bookmark record through the writer once the text is
// preprocessed: the first `reached` entries of the list (those the
// preprocessor reached, their positions now output offsets) are kept, the
// rest lie at or beyond the text's end and are dropped. With none kept,
// nothing is written. The list is re-sorted by ordinal. False when the
// writer fails.
bool writeBookmarkRecord(RecordWriter* writer, MarkList* list, uint32_t reached, const uint8_t* names);

}  // namespace norvo
