// The document header record (record 0 of a converted document): 64 bytes,
// big-endian, telling a reader the text length, where the text part ends and
// which records hold formatting, links, objects, pages, bookmarks and images.
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

constexpr uint32_t kHeaderRecordSize = 64;

struct HeaderRecord {
    uint16_t recordSize;    // 64
    uint16_t fixedWord;     // 1
    uint8_t fixedBytes[4];  // 01 00 01 00
    uint8_t formatTag[4];   // "ZuTa"
    uint32_t textLength;
    uint16_t recordsPerGroup;
    uint16_t textRecordCount;
    uint16_t textFormatFirst;
    uint16_t textFormatCount;
    uint16_t linkFirst;
    uint16_t linkCount;
    uint16_t objectFirst;
    uint16_t objectCount;
    uint32_t documentDate;
    uint16_t pageCount;
    uint16_t pageTableFirst;
    uint16_t pageTableCount;
    uint16_t globalBookmarksRecord;
    uint16_t documentBookmarksRecord;
    uint16_t externalNameFirst;
    uint16_t externalNameCount;
    uint16_t imageFirst;
    uint16_t imageCount;
    uint16_t softPageBoundaries;
    uint32_t reserved1;
    uint32_t reserved2;
};

// Record 0 as the compressor first writes it: the fixed fields, textLength,
// recordsPerGroup and textRecordCount; every other field 0.
void initHeaderRecord(uint32_t textLength, uint16_t recordsPerGroup, uint16_t textRecordCount,
                      HeaderRecord* out);

void encodeHeaderRecord(const HeaderRecord& record, uint8_t out[kHeaderRecordSize]);
void decodeHeaderRecord(const uint8_t in[kHeaderRecordSize], HeaderRecord* out);

// Reads record 0 of a database being written (located through its record
// list). True on success.
bool readHeaderRecord(const HostCallbacks* host, FileHandle destination, HeaderRecord* out);

// Writes record 0 back in place. True on success.
bool writeHeaderRecord(const HostCallbacks* host, FileHandle destination, const HeaderRecord& record);

}  // namespace norvo
