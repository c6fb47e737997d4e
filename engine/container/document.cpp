// Assembly of a converted document.
//
// The destination is written in this order: database header and gap bytes;
// record 0 and the text part (by the compressor); the text part's list
// entries; the records of RecordStream and their list entries; record 0
// rewritten twice (record kinds, then date and flag). Between these steps
// the file is inconsistent; only a run through every step leaves a complete
// database.

#include "engine/container/document.h"

#include <cstring>

#include "engine/compress/text_records.h"
#include "engine/container/header_record.h"
#include "engine/container/palm_database.h"
#include "engine/core/host_io.h"

namespace norvo {

// Record indexes of a document with appended records stay below this.
static const uint32_t kRecordIndexLimit = 0x8000;

// List entries are written this many at a time.
static const uint32_t kEntryBatch = 256;

// The text part is read back in blocks of this size to find its records.
static const uint32_t kWalkBlock = 65536;

static int32_t entryOffset(uint32_t recordNumber) {
    return static_cast<int32_t>(kDatabaseHeaderSize + kRecordEntrySize * recordNumber);
}

StepResult writeTextPart(const HostCallbacks* host, FileHandle textStream, FileHandle scratchStream,
                         FileHandle destination, uint32_t recordSize, uint32_t groupSize) {
    if (!isTextPartShape(recordSize, groupSize)) return StepResult::Failed;
    const int32_t size = seekEnd(host, textStream);
    if (size < 0) return StepResult::Failed;
    const uint32_t textLength = static_cast<uint32_t>(size);
    const uint32_t recordCount = textPartRecordCount(textLength, recordSize, groupSize);
    if (recordCount == 0) return StepResult::Failed;

    HeaderRecord header;
    initHeaderRecord(textLength, static_cast<uint16_t>(groupSize), static_cast<uint16_t>(recordCount),
                     &header);
    uint8_t headerBytes[kHeaderRecordSize];
    encodeHeaderRecord(header, headerBytes);
    if (!writeExact(host, destination, kHeaderRecordSize, headerBytes)) return StepResult::Failed;
    return compressText(host, textStream, scratchStream, destination, recordSize, groupSize);
}

StepResult assembleTextPart(const HostCallbacks* host, FileHandle textStream, FileHandle scratchStream,
                            FileHandle destination, const char* title, uint32_t recordSize,
                            uint32_t groupSize, uint32_t extraRecordCount, uint32_t date) {
    int32_t length = seekEnd(host, textStream);
    if (length < 0) return StepResult::Failed;
    if (length == 0) {
        // A document never has an empty text.
        const uint8_t lf = 10;
        if (!writeExact(host, textStream, 1, &lf)) return StepResult::Failed;
        length = 1;
    }
    const uint32_t h = textPartRecordCount(static_cast<uint32_t>(length), recordSize, groupSize);
    if (h < 3) return StepResult::Failed;
    const uint32_t total = h + extraRecordCount;

    DatabaseHeader header;
    makeDatabaseHeader(title, static_cast<uint16_t>(total), date, &header);
    uint8_t raw[kDatabaseHeaderSize];
    encodeDatabaseHeader(header, raw);
    if (!seekTo(host, destination, 0) || !writeExact(host, destination, kDatabaseHeaderSize, raw))
        return StepResult::Failed;

    // The list is filled in afterwards; the records start after it and the gap.
    const uint8_t gap[2] = {0, 0};
    const uint32_t recordZero = kDatabaseHeaderSize + kRecordEntrySize * total + 2;
    if (!seekTo(host, destination, entryOffset(total)) || !writeExact(host, destination, 2, gap))
        return StepResult::Failed;

    const StepResult compressed =
        writeTextPart(host, textStream, scratchStream, destination, recordSize, groupSize);
    if (compressed != StepResult::Done) return compressed;

    // Walk the records just written, from each record's header to the next,
    // reading the text part in blocks and writing the entries in batches.
    const int32_t end = seekEnd(host, destination);
    if (end < 0) return StepResult::Failed;
    HostBlock block(host, kWalkBlock + kEntryBatch * kRecordEntrySize);
    if (!block) return StepResult::Failed;
    uint8_t* window = block.bytes();
    uint8_t* entries = window + kWalkBlock;
    uint32_t windowStart = 0, windowLength = 0;
    uint32_t position = recordZero;
    for (uint32_t k = 0; k < h; ++k) {
        if (position < windowStart || position + 4 > windowStart + windowLength) {
            const uint32_t left =
                position < static_cast<uint32_t>(end) ? static_cast<uint32_t>(end) - position : 0;
            windowLength = left < kWalkBlock ? left : kWalkBlock;
            windowStart = position;
            if (windowLength < 4 || !seekTo(host, destination, static_cast<int32_t>(position)) ||
                !readExact(host, destination, windowLength, window))
                return StepResult::Failed;
        }
        const uint8_t* recordHeader = window + (position - windowStart);
        encodeRecordEntry(position, k, entries + kRecordEntrySize * (k % kEntryBatch));
        if (k % kEntryBatch == kEntryBatch - 1 || k + 1 == h) {
            const uint32_t first = k - k % kEntryBatch;
            if (!seekTo(host, destination, entryOffset(first)) ||
                !writeExact(host, destination, kRecordEntrySize * (k + 1 - first), entries))
                return StepResult::Failed;
        }
        // Record 0 gives its size first; every later record a 4-byte header.
        position += k == 0 ? get16be(recordHeader) : recordHeader[0] + 4u * get16be(recordHeader + 2);
    }

    if (!reportPercent(host, 100)) return StepResult::Canceled;
    return StepResult::Done;
}

// Sets first = i and i += count for one kind of record; false once i
// reaches the record index limit.
static bool placeKind(uint32_t* i, uint32_t count, uint16_t* first, uint16_t* countField) {
    *first = static_cast<uint16_t>(*i);
    *countField = static_cast<uint16_t>(count);
    *i += count;
    return *i < kRecordIndexLimit;
}

static bool placeFlag(uint32_t* i, uint16_t flag, uint16_t* record) {
    if (flag > 1) return false;
    *record = flag == 1 ? static_cast<uint16_t>(*i) : 0;
    *i += flag;
    return *i < kRecordIndexLimit;
}

StepResult appendRecords(const HostCallbacks* host, FileHandle recordStream, FileHandle recordIndex,
                         FileHandle destination, uint32_t extraRecordCount, const InputJob& job) {
    HeaderRecord record;
    if (!readHeaderRecord(host, destination, &record)) return StepResult::Failed;
    const uint32_t h = record.textRecordCount;

    HostBlock block(host, 4096);
    if (!block) return StepResult::Failed;
    uint8_t* buffer = block.bytes();

    const int32_t streamSize = seekEnd(host, recordStream);
    if (streamSize < 0 || !seekTo(host, recordStream, 0)) return StepResult::Failed;
    const int32_t base = seekEnd(host, destination);
    if (base < 0) return StepResult::Failed;
    for (uint32_t done = 0; done < static_cast<uint32_t>(streamSize);) {
        uint32_t n = static_cast<uint32_t>(streamSize) - done;
        if (n > 4096) n = 4096;
        if (!readExact(host, recordStream, n, buffer) || !writeExact(host, destination, n, buffer))
            return StepResult::Failed;
        done += n;
    }

    // RecordIndex holds offsets into RecordStream in host byte order, as
    // every working file holds its numbers.
    if (!seekTo(host, destination, entryOffset(h)) || !seekTo(host, recordIndex, 0))
        return StepResult::Failed;
    uint8_t* offsets = buffer;
    uint8_t* entries = buffer + 4 * kEntryBatch;
    for (uint32_t done = 0; done < extraRecordCount;) {
        uint32_t n = extraRecordCount - done;
        if (n > kEntryBatch) n = kEntryBatch;
        if (!readExact(host, recordIndex, 4 * n, offsets)) return StepResult::Failed;
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t offset;
            std::memcpy(&offset, offsets + 4 * j, sizeof offset);
            encodeRecordEntry(static_cast<uint32_t>(base) + offset, h + done + j,
                              entries + kRecordEntrySize * j);
        }
        if (!writeExact(host, destination, kRecordEntrySize * n, entries)) return StepResult::Failed;
        done += n;
    }

    if (!reportPercent(host, 100)) return StepResult::Canceled;

    uint32_t i = h;
    if (!placeKind(&i, job.textFormatCount, &record.textFormatFirst, &record.textFormatCount) ||
        !placeKind(&i, job.externalNameCount, &record.externalNameFirst, &record.externalNameCount) ||
        !placeKind(&i, job.linkCount, &record.linkFirst, &record.linkCount) ||
        !placeKind(&i, job.objectCount, &record.objectFirst, &record.objectCount) ||
        !placeKind(&i, job.pageTableCount, &record.pageTableFirst, &record.pageTableCount))
        return StepResult::Failed;
    record.pageCount = static_cast<uint16_t>(job.pageCount);
    if (!placeFlag(&i, job.hasGlobalBookmarks, &record.globalBookmarksRecord) ||
        !placeFlag(&i, job.hasDocumentBookmarks, &record.documentBookmarksRecord) ||
        !placeKind(&i, job.imageCount, &record.imageFirst, &record.imageCount))
        return StepResult::Failed;
    if (job.imageCount == 0) record.imageFirst = 0;

    return writeHeaderRecord(host, destination, record) ? StepResult::Done : StepResult::Failed;
}

bool finishDocument(const HostCallbacks* host, FileHandle destination, int softPageBoundaries,
                    uint32_t date) {
    HeaderRecord record;
    if (!readHeaderRecord(host, destination, &record)) return false;
    record.documentDate = date;
    record.softPageBoundaries = softPageBoundaries != 0 ? 1 : 0;
    record.reserved1 = 0;
    record.reserved2 = 0;
    return writeHeaderRecord(host, destination, record);
}

}  // namespace norvo
