// The Palm database container: the 78-byte database header, the record list
// of 8-byte entries, the two gap bytes and the record data. All numbers are
// big-endian except the 24-bit unique id of a list entry, which holds the
// record number least significant byte first.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/core/host_io.h"
#include "engine/core/request.h"

namespace norvo {

constexpr uint32_t kDatabaseHeaderSize = 78;
constexpr uint32_t kRecordEntrySize = 8;

struct DatabaseHeader {
    uint8_t name[32];
    uint16_t attributes;
    uint16_t version;
    uint32_t creationDate;
    uint32_t modificationDate;
    uint32_t backupDate;
    uint32_t modificationNumber;
    uint32_t appInfoOffset;
    uint32_t sortInfoOffset;
    uint8_t type[4];
    uint8_t creator[4];
    uint32_t uniqueIdSeed;
    uint32_t nextRecordList;
    uint16_t recordCount;
};

// Seconds since 1904-01-01 00:00:00 of a local date (month 1..12, day 1..31).
// Every fourth year is a leap year, which is exact for 1904..2099.
uint32_t palmDate(int year, int month, int day, int hour, int minute, int second);

// palmDate of a local time.
uint32_t palmDate(const LocalTime& t);

// The header this system writes: name from the title's first 31 bytes,
// version 256, both dates the given Palm date, type and creator "ZuTa",
// recordCount given.
void makeDatabaseHeader(const char* title, uint16_t recordCount, uint32_t date, DatabaseHeader* out);

void encodeDatabaseHeader(const DatabaseHeader& header, uint8_t out[kDatabaseHeaderSize]);
void decodeDatabaseHeader(const uint8_t in[kDatabaseHeaderSize], DatabaseHeader* out);

// One record-list entry: dataOffset, attributes 0, unique id = recordNumber.
void encodeRecordEntry(uint32_t dataOffset, uint32_t recordNumber, uint8_t out[kRecordEntrySize]);

// Seeks to 0 and reads the header: Yes when it was read, No when the file
// is shorter than a header, HostError when the seek or the read failed.
Probe readDatabaseHeader(const HostCallbacks* host, FileHandle h, DatabaseHeader* out);

// Yes when the record list fits the file: at least one record, the list
// within the file, and every record's offset past the list, within the
// file and no lower than the one before. No when it does not, HostError
// when a seek or a read failed.
Probe hasSoundRecordList(const HostCallbacks* host, FileHandle h, const DatabaseHeader& header);

// Finds record index: its offset and size (to the next entry's offset, or
// to the end of the file for the last record). Yes when found; No when
// index is out of range, the list is too short or the end lies below the
// offset; HostError when a seek or a read failed. The file position is
// left wherever the last call put it.
Probe locateRecord(const HostCallbacks* host, const DatabaseHeader& header, FileHandle h, uint32_t index,
                   uint32_t* offset, uint32_t* size);

}  // namespace norvo
