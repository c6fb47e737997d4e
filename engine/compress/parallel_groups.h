// Compressing the groups of a text in parallel waves.
//
// ALGORITHM
// Every group of pieces is coded with its own Huffman codes and every piece
// with its own match tables, so the groups of a text can be compressed in
// any order, on any thread, and still give the same records. The text is
// taken in waves of up to kWaveGroups groups. One wave is compressed as a
// batch of tasks through the host's runTasks slot, one task per group, each
// working in its own GroupJob and GroupWork: it tokenizes the group's pieces, counts their
// symbols, builds the group's codes and encodes the code table and the
// pieces (or stores a piece that does not fit) into its own record buffer.
//
// Two waves of text and records are held, and one set of work areas. While
// one wave is compressed, the same batch carries an I/O
// task that writes the records of the wave before it and then reads the text
// of the wave after it into the buffer that has just been written out, so
// reading and writing overlap compressing. The I/O task is the only task that
// calls the host.
//
// The records are written, and the Percent reports made, in exactly the
// order of a piece-by-piece compressor: after each piece one report, the
// whole group written just before the report of its last piece, and a last
// partial group after the report of its last piece. A cancel therefore
// leaves the destination as it would be without waves, and memory stays
// fixed (two waves) whatever the length of the text and the number of
// threads. The first failure or cancel ends the run once the batch in flight
// has returned; the tasks of that batch touch only their own memory, so
// nothing is left behind.
#pragma once

#include <cstdint>

#include "engine/compress/group_codes.h"
#include "engine/compress/huffman.h"
#include "engine/compress/match_finder.h"
#include "engine/compress/text_records.h"
#include "engine/core/host_io.h"

namespace norvo {

// Groups per wave: enough to keep many threads busy, few enough that the
// work areas of one wave and the buffers of two stay under 5 MB.
constexpr uint32_t kWaveGroups = 16;

constexpr uint32_t kRecordCapacity = 4 + 4 * kMaxStreamWords;  // header and the largest payload

// What compressing one group needs besides its text and records: its tokens,
// match tables and codes. One per group of the wave being compressed.
struct GroupWork {
    uint32_t tokenCounts[kMaxGroupSize];
    uint8_t tokenBytes[kMaxGroupSize][kPieceCapacity];
    uint16_t tokenDistances[kMaxGroupSize][kPieceCapacity];
    MatchTables match;
    HuffmanWork huffman;
    GroupFrequencies frequencies;
    GroupCodes codes;
};

// One group: its text in, its records out, and the work area it is
// compressed in.
struct GroupJob {
    // In: pieces of recordSize bytes, back to back in text, the last one
    // lastLength bytes long.
    uint32_t recordSize;
    uint32_t pieces;
    uint32_t lastLength;
    uint8_t text[kMaxGroupSize * kPieceCapacity];
    GroupWork* work;

    // Out: the code-table record and one record per piece, back to back;
    // tableFits is false when the code table needs more than 1024 words.
    bool tableFits;
    uint32_t recordsLength;
    uint8_t records[(1 + kMaxGroupSize) * kRecordCapacity];
};

// The task of one group: compresses job->text into job->records.
// IN assertion: 1 <= pieces <= 8, 1 <= recordSize <= 4096, 1 <= lastLength
// <= recordSize.
void compressGroup(void* job);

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
