// PalmDOC bookmarks and the document bookmark record built from them.
//
// The records after the text records, up to kMaxDocBookmarks of them, are
// bookmarks of exactly 20 bytes: a 16-byte name (at most 15 characters,
// ending at the first 0 byte; the 16th byte counts as 0) and the big-endian
// 32-bit offset of the bookmarked character in the decoded text. Reading
// stops at the first record that is not such a bookmark; that is not an
// error. The record written to RecordStream is, big-endian: 8, 0,
// bookmarkCount, nameBytes (16 bits each), the names each with its 0 byte
// plus one pad byte when their total is odd, then one 32-bit target per
// bookmark, all in reading order.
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

// Reads the bookmarks into list (whose entries hold bookmarkCapacity
// entries; count is set). From the first bookmark accepted on, the document
// bookmark record is begun through the writer and receives its header and
// names; with none accepted, nothing is written and the list stays empty.
// On return the list is sorted by position, each ordinal giving the reading
// order. False when a host call or the writer fails.
bool readBookmarks(const DocReader& r, RecordWriter* writer, MarkList* list);

// Appends the targets (each entry's position, now an output offset) in
// reading order to the record readBookmarks began. The list is re-sorted by
// ordinal. False when the writer fails.
bool writeBookmarkTargets(RecordWriter* writer, MarkList* list);

}  // namespace norvo
