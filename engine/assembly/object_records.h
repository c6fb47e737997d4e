// Object records: the horizontal rules and images that stand at positions
// of the document text.
//
// Record layout (big-endian): highFirst, highLast, entryCount N (1..256),
// position[N] (low halves), type[N] (0 filler, 1 rule, 3 image), flags[N]
// (bit 7: the entry has a word), words[E] in entry order, then one 8-byte
// image block {8, width, height, imageNumber} per image entry -- 6 + 4N +
// 2E + 8I bytes. An image entry's word is the offset of its block in the
// record. Filler entries (type 0, no flags) are placed every 65536
// characters across a longer gap, so that consecutive positions stay at
// most 65536 apart.
//
// Rule flags: bits 0-3 thickness (a negative size gives 2, above 15 gives
// 15), 4 no shading, 5 right, 6 left (neither: centered). Rule word: a pixel
// width (at most 4095), or 0x8000 + a percentage of 1..99; a full-width rule
// has no word. Image flags: bits 0-1 alignment (0 left, 1 right, 2 center),
// bits 2-3 the border, bit 7 always.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"

namespace norvo {

// Walks the item working file from its start and writes an entry for every
// rule and every image reference that was converted or is a duplicate of
// one. A record is written at 256 entries or once its size counter (8 +
// 4 per entry + 2 per word + 8 per image block) reaches 8192. False when
// a read or the writer fails.
bool encodeObjects(const HostCallbacks* host, FileHandle itemStream, RecordWriter* writer);

}  // namespace norvo
