// The compression driver: reads the text piece by piece, tokenizes each piece
// once, parks the tokens in ScratchStream until its group is complete, then
// writes the group's code table and its pieces.

#include "engine/compress/text_records.h"

#include <cstring>
#include <new>

#include "engine/compress/bit_writer.h"
#include "engine/compress/group_codes.h"
#include "engine/compress/huffman.h"
#include "engine/compress/match_finder.h"
#include "engine/core/host_io.h"

namespace norvo {

namespace {

constexpr uint32_t kRecordHeaderSize = 4;
constexpr uint8_t kCodeTableRecord = 1;
constexpr uint8_t kCompressedRecord = 2;
constexpr uint8_t kStoredRecord = 4;  // + number of zero bytes after the text

// Everything the compressor needs, in one host block.
struct CompressorState {
    // A record being written: its header, then the piece read from the text,
    // which doubles as the output words of a bit stream.
    uint8_t record[kRecordHeaderSize + 4 * kMaxStreamWords];
    uint32_t tokenCounts[kMaxGroupSize];
    uint8_t tokenBytes[kPieceCapacity];
    uint16_t tokenDistances[kPieceCapacity];
    MatchTables match;
    HuffmanWork work;
    GroupFrequencies frequencies;
    GroupCodes codes;
};
static_assert(kPieceCapacity == 4 * kMaxStreamWords, "a stored piece must fit the output buffer");

uint8_t* payload(CompressorState* s) { return s->record + kRecordHeaderSize; }

// Writes the record in s->record: header (4, type, words), then 4 * words
// payload bytes. True on success.
bool writeRecord(const HostCallbacks* host, FileHandle destination, CompressorState* s, uint8_t type,
                 uint32_t words) {
    s->record[0] = kRecordHeaderSize;
    s->record[1] = type;
    put16be(s->record + 2, words);
    return writeExact(host, destination, kRecordHeaderSize + 4 * words, s->record);
}

// Writes the code table and the records of the last k pieces read, the first
// of which is piece firstPiece. True on success.
bool writeGroup(const HostCallbacks* host, CompressorState* s, FileHandle textStream,
                FileHandle scratchStream, FileHandle destination, uint32_t recordSize, uint32_t firstPiece,
                uint32_t k) {
    buildGroupCodes(s->frequencies, &s->work, &s->codes);

    BitWriter w;
    startBits(&w, payload(s));
    if (!encodeCodeTable(&w, s->codes)) return false;
    if (!writeRecord(host, destination, s, kCodeTableRecord, w.words)) return false;

    if (!seekTo(host, scratchStream, 0)) return false;
    for (uint32_t i = 0; i < k; ++i) {
        const uint32_t count = s->tokenCounts[i];
        if (!readExact(host, scratchStream, count, s->tokenBytes)) return false;
        if (!readExact(host, scratchStream, count * 2, s->tokenDistances)) return false;

        startBits(&w, payload(s));
        if (encodePiece(&w, s->codes, s->tokenBytes, s->tokenDistances, count)) {
            if (!writeRecord(host, destination, s, kCompressedRecord, w.words)) return false;
            continue;
        }
        // Too big coded: store the text instead.
        if (!seekTo(host, textStream, static_cast<int32_t>(recordSize * (firstPiece + i)))) return false;
        int32_t m = host->read(host->userData, textStream, recordSize, payload(s));
        if (m <= 0 || static_cast<uint32_t>(m) > recordSize) return false;
        uint32_t pad = (4 - static_cast<uint32_t>(m) % 4) % 4;
        std::memset(payload(s) + m, 0, pad);
        uint32_t words = (static_cast<uint32_t>(m) + pad) / 4;
        if (!writeRecord(host, destination, s, static_cast<uint8_t>(kStoredRecord + pad), words))
            return false;
    }
    return true;
}

}  // namespace

bool isTextPartShape(uint32_t recordSize, uint32_t groupSize) {
    return recordSize >= 1 && recordSize <= kPieceCapacity && groupSize >= 1 && groupSize <= kMaxGroupSize;
}

uint32_t textPartRecordCount(uint32_t textLength, uint32_t recordSize, uint32_t groupSize) {
    if (recordSize == 0 || groupSize == 0) return 0;
    const uint64_t groupBytes = static_cast<uint64_t>(recordSize) * groupSize;
    const uint64_t fullGroups = textLength / groupBytes;
    const uint64_t rest = textLength - fullGroups * groupBytes;
    uint64_t count = 1 + (groupSize + 1) * fullGroups;
    if (rest > 0) count += (rest + recordSize - 1) / recordSize + 1;
    return count > 65535 ? 0 : static_cast<uint32_t>(count);
}

StepResult compressText(const HostCallbacks* host, FileHandle textStream, FileHandle scratchStream,
                        FileHandle destination, uint32_t recordSize, uint32_t groupSize) {
    if (!isTextPartShape(recordSize, groupSize)) return StepResult::Failed;

    const int32_t size = seekEnd(host, textStream);
    if (size < 0) return StepResult::Failed;
    const uint32_t textLength = static_cast<uint32_t>(size);
    const uint32_t recordCount = textPartRecordCount(textLength, recordSize, groupSize);
    if (recordCount == 0) return StepResult::Failed;

    HostBlock block(host, sizeof(CompressorState));
    if (!block) return StepResult::Failed;
    CompressorState* s = ::new (block.get()) CompressorState;
    clearFrequencies(&s->frequencies);

    uint32_t piecesRead = 0;
    uint32_t inGroup = 0;
    for (;;) {
        if (!seekTo(host, textStream, static_cast<int32_t>(recordSize * piecesRead)))
            return StepResult::Failed;
        const int32_t n = host->read(host->userData, textStream, recordSize, payload(s));
        if (n < 0) return StepResult::Failed;
        if (n == 0) {
            if (inGroup > 0 && !writeGroup(host, s, textStream, scratchStream, destination, recordSize,
                                           piecesRead - inGroup, inGroup))
                return StepResult::Failed;
            return StepResult::Done;
        }

        piecesRead += 1;
        const uint32_t count =
            tokenizePiece(payload(s), static_cast<uint32_t>(n), &s->match, s->tokenBytes, s->tokenDistances);
        countPieceSymbols(&s->frequencies, s->tokenBytes, s->tokenDistances, count);
        if (!writeExact(host, scratchStream, count, s->tokenBytes)) return StepResult::Failed;
        if (!writeExact(host, scratchStream, count * 2, s->tokenDistances)) return StepResult::Failed;
        s->tokenCounts[inGroup++] = count;

        if (inGroup == groupSize) {
            if (!writeGroup(host, s, textStream, scratchStream, destination, recordSize, piecesRead - inGroup,
                            inGroup))
                return StepResult::Failed;
            clearFrequencies(&s->frequencies);
            if (!seekTo(host, scratchStream, 0)) return StepResult::Failed;
            inGroup = 0;
        }

        // The count runs one code table ahead when the text ends exactly on a
        // group boundary; a percentage never passes 100.
        uint32_t percent = (piecesRead / groupSize + piecesRead + 2) * 100 / recordCount;
        if (percent > 100) percent = 100;
        if (!reportPercent(host, static_cast<int32_t>(percent))) return StepResult::Canceled;
    }
}

}  // namespace norvo
