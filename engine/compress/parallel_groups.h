// Compressing the groups of a text in parallel waves.
//
// ALGORITHM
// Every group of pieces is coded with its own Huffman codes and every piece
// with its own match tables, so the groups of a text can be compressed in
// any order, on any thread, and still give the same records. The text is
// taken in waves of up to kWaveGroups groups, and every wave passes through
// three stages, each a stage behind the one before:
//   - tokenize: one task per piece tokenizes it in its own match tables and
//     counts its symbols;
//   - encode: one task per group adds up the counts of its pieces, builds
//     the group's codes and encodes the code table and the pieces (or
//     stores a piece that does not fit) into the group's record buffer;
//   - write: the records are written to the destination.
// One batch of tasks through the host's runTasks slot carries the encode
// tasks of one wave, the tokenize tasks of the next, and an I/O task that
// writes the records of the wave before both and then reads the text of the
// wave after both. Many small tasks keep every thread busy until the end of
// the batch, whatever the number of threads, and reading and writing
// overlap compressing. The I/O task is the only task that calls the host.
//
// The records are written, and the Percent reports made, in exactly the
// order of a piece-by-piece compressor: after each piece one report, the
// whole group written just before the report of its last piece, and a last
// partial group after the report of its last piece. A cancel therefore
// leaves the destination as it would be without waves, and memory stays
// fixed (three waves of text, two of tokens and records) whatever the length
// of the text and the number of threads. The first failure or cancel ends
// the run once the batch in flight has returned; the tasks of that batch
// touch only their own memory, so nothing is left behind.
#pragma once

#include <cstdint>

#include "engine/compress/group_codes.h"
#include "engine/compress/huffman.h"
#include "engine/compress/match_finder.h"
#include "engine/compress/text_records.h"
#include "engine/core/host_io.h"

namespace norvo {

// Groups per wave: enough small tasks to keep many threads busy to the end
// of a batch, few enough that the buffers of the stages stay under 10 MB.
constexpr uint32_t kWaveGroups = 16;

constexpr uint32_t kRecordCapacity = 4 + 4 * kMaxStreamWords;  // header and the largest payload

// Bytes of host memory compressWaves needs for a text of textLength bytes.
uint32_t waveMemorySize(uint32_t textLength, uint32_t recordSize, uint32_t groupSize);

// Writes the code-table and text records of the text in textStream to
// destination from its current position, reporting a Percent after each
// piece, in waves as above. recordCount is the text part's record count
// (textPartRecordCount), memory a block of waveMemorySize bytes.
// IN assertion: recordSize and groupSize form a text-part shape.
StepResult compressWaves(const HostCallbacks* host, FileHandle textStream, FileHandle destination,
                         uint32_t textLength, uint32_t recordSize, uint32_t groupSize, uint32_t recordCount,
                         void* memory);

}  // namespace norvo
