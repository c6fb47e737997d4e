// The compression driver: checks the shape of the text part and has its
// groups compressed in parallel waves (engine/compress/parallel_groups.h).

#include "engine/compress/text_records.h"

#include "engine/compress/parallel_groups.h"
#include "engine/core/host_io.h"

namespace norvo {

// Checks that a text can be laid out as groups of pieces within the record limit, then allocates
// one block of working memory and hands the compression to compressWaves.
bool isTextPartShape(uint32_t recordSize, uint32_t groupSize) {
    return recordSize >= 1 && recordSize <= kPieceCapacity && groupSize >= 1 && groupSize <= kMaxGroupSize;
}

uint32_t textPartRecordCount(uint32_t textLength, uint32_t recordSize, uint32_t groupSize) {
    if (recordSize == 0 || groupSize == 0) return 0;
    const uint64_t groupBytes = static_cast<uint64_t>(recordSize) * groupSize;
    const uint64_t fullGroups = textLength / groupBytes;
    const uint64_t rest = textLength - fullGroups * groupBytes;
    // Record 0, then one code table and groupSize pieces per full group. For 40000 bytes in pieces
    // of 4096 and groups of 8, that is 1 + 9, plus 2 pieces and a table for the remaining 7232
    // bytes: 13.
    uint64_t count = 1 + (groupSize + 1) * fullGroups;
    if (rest > 0) count += (rest + recordSize - 1) / recordSize + 1;
    return count > 65535 ? 0 : static_cast<uint32_t>(count);
}

StepResult compressText(const HostCallbacks* host, FileHandle textStream, FileHandle /*scratchStream*/,
                        FileHandle destination, uint32_t recordSize, uint32_t groupSize) {
    if (!isTextPartShape(recordSize, groupSize)) return StepResult::Failed;

    const int32_t size = seekEnd(host, textStream);
    if (size < 0) return StepResult::Failed;
    const uint32_t textLength = static_cast<uint32_t>(size);
    const uint32_t recordCount = textPartRecordCount(textLength, recordSize, groupSize);
    // The shape check has ruled out zero sizes, so 0 here means too many records. Failing now
    // comes before any memory is taken or anything is written.
    if (recordCount == 0) return StepResult::Failed;

    HostBlock block(host, waveMemorySize(textLength, recordSize, groupSize));
    if (!block) return StepResult::Failed;
    return compressWaves(host, textStream, destination, textLength, recordSize, groupSize, recordCount,
                         block.get());
}

}  // namespace norvo
