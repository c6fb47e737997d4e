// The compressed text of a document: for every group of up to groupSize
// pieces of recordSize text bytes, one code-table record and one record per
// piece. With record 0 before them (written by the container) they form the
// text part.
//
// Every record after record 0 starts with a 4-byte header: headerSize (4),
// recordType, and the payload's wordCount (big-endian). Type 1 is a group's
// code table and type 2 a compressed piece, both bit streams of 32-bit words;
// types 4..7 hold a piece stored as it is, followed by 0..3 zero bytes that
// fill the last word. A piece is stored when its coded form would not fit in
// 1024 words.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

// Pieces hold at most 4096 bytes, and a group at most 8 pieces.
constexpr uint32_t kMaxGroupSize = 8;

// Whether compressText takes pieces of recordSize bytes in groups of
// groupSize: 1 .. 4096 and 1 .. 8 (the document format uses 4096 and 8).
bool isTextPartShape(uint32_t recordSize, uint32_t groupSize);

// Records of the text part for a text of textLength bytes, record 0
// included; 0 when that is more than 65535 (or recordSize or groupSize is 0).
uint32_t textPartRecordCount(uint32_t textLength, uint32_t recordSize, uint32_t groupSize);

// Writes the code-table and text records of textStream to destination,
// starting at the destination's current position, compressing the groups as
// parallel tasks through the host's runTasks slot (see
// engine/compress/parallel_groups.h). The tokens stay in memory, so
// scratchStream, an empty working file, is left untouched. Reports a
// Percent after each piece. recordSize may be 1 .. 4096 and groupSize 1 .. 8
// (the document format uses 4096 and 8).
// Done, Canceled or Failed. The handles stay open; every block allocated is
// freed on every way out.
StepResult compressText(const HostCallbacks* host, FileHandle textStream, FileHandle scratchStream,
                        FileHandle destination, uint32_t recordSize, uint32_t groupSize);

}  // namespace norvo
