// The Palm database container as this system writes and reads it.
//
// Layout: a 78-byte header, recordCount list entries of 8 bytes (dataOffset,
// attributes, 24-bit unique id), two zero gap bytes, then the records back to
// back. A record's size is not stored: it runs to the next record's offset,
// or to the end of the file for the last one.

#include "engine/container/palm_database.h"

#include <cstring>

#include "engine/core/ascii.h"
#include "engine/core/host_io.h"

namespace norvo {

// Days in each month of a year that is not a leap year, January first.
static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

uint32_t palmDate(int year, int month, int day, int hour, int minute, int second) {
    const int y = year - 1904;
    const int r = y % 4;
    uint32_t days = 1461u * static_cast<uint32_t>(y / 4);
    if (r > 0) days += 366u + 365u * static_cast<uint32_t>(r - 1);
    for (int m = 1; m < month && m <= 12; ++m) {
        days += static_cast<uint32_t>(kMonthDays[m - 1]);
        if (m == 2 && r == 0) days += 1;
    }
    days += static_cast<uint32_t>(day - 1);
    return days * 86400u + static_cast<uint32_t>(hour) * 3600u + static_cast<uint32_t>(minute) * 60u +
           static_cast<uint32_t>(second);
}

uint32_t palmDate(const LocalTime& t) { return palmDate(t.year, t.month, t.day, t.hour, t.minute, t.second); }

void makeDatabaseHeader(const char* title, uint16_t recordCount, uint32_t date, DatabaseHeader* out) {
    std::memset(out, 0, sizeof *out);
    if (title != nullptr) copyBounded(reinterpret_cast<char*>(out->name), title, sizeof out->name - 1);
    out->version = 0x0100;
    out->creationDate = date;
    out->modificationDate = out->creationDate;
    std::memcpy(out->type, "ZuTa", 4);
    std::memcpy(out->creator, "ZuTa", 4);
    out->recordCount = recordCount;
}

void encodeDatabaseHeader(const DatabaseHeader& h, uint8_t out[kDatabaseHeaderSize]) {
    std::memcpy(out, h.name, 32);
    put16be(out + 32, h.attributes);
    put16be(out + 34, h.version);
    put32be(out + 36, h.creationDate);
    put32be(out + 40, h.modificationDate);
    put32be(out + 44, h.backupDate);
    put32be(out + 48, h.modificationNumber);
    put32be(out + 52, h.appInfoOffset);
    put32be(out + 56, h.sortInfoOffset);
    std::memcpy(out + 60, h.type, 4);
    std::memcpy(out + 64, h.creator, 4);
    put32be(out + 68, h.uniqueIdSeed);
    put32be(out + 72, h.nextRecordList);
    put16be(out + 76, h.recordCount);
}

void decodeDatabaseHeader(const uint8_t in[kDatabaseHeaderSize], DatabaseHeader* h) {
    std::memcpy(h->name, in, 32);
    h->attributes = static_cast<uint16_t>(get16be(in + 32));
    h->version = static_cast<uint16_t>(get16be(in + 34));
    h->creationDate = get32be(in + 36);
    h->modificationDate = get32be(in + 40);
    h->backupDate = get32be(in + 44);
    h->modificationNumber = get32be(in + 48);
    h->appInfoOffset = get32be(in + 52);
    h->sortInfoOffset = get32be(in + 56);
    std::memcpy(h->type, in + 60, 4);
    std::memcpy(h->creator, in + 64, 4);
    h->uniqueIdSeed = get32be(in + 68);
    h->nextRecordList = get32be(in + 72);
    h->recordCount = static_cast<uint16_t>(get16be(in + 76));
}

void encodeRecordEntry(uint32_t dataOffset, uint32_t recordNumber, uint8_t out[kRecordEntrySize]) {
    put32be(out, dataOffset);
    out[4] = 0;
    // The unique id is the record number, least significant byte first.
    out[5] = static_cast<uint8_t>(recordNumber);
    out[6] = static_cast<uint8_t>(recordNumber >> 8);
    out[7] = static_cast<uint8_t>(recordNumber >> 16);
}

// What a read of count bytes found: Yes when it brought them all, No when
// the file ended first, HostError when the read failed.
static Probe readAll(const HostCallbacks* host, FileHandle h, uint32_t count, void* buffer) {
    const int32_t n = host->read(host->userData, h, count, buffer);
    if (n < 0) return Probe::HostError;
    return n == static_cast<int32_t>(count) ? Probe::Yes : Probe::No;
}

Probe readDatabaseHeader(const HostCallbacks* host, FileHandle h, DatabaseHeader* out) {
    uint8_t raw[kDatabaseHeaderSize];
    if (!seekTo(host, h, 0)) return Probe::HostError;
    const Probe read = readAll(host, h, kDatabaseHeaderSize, raw);
    if (read == Probe::Yes) decodeDatabaseHeader(raw, out);
    return read;
}

Probe hasSoundRecordList(const HostCallbacks* host, FileHandle h, const DatabaseHeader& header) {
    const int32_t fileSize = seekEnd(host, h);
    if (fileSize < 0 || !seekTo(host, h, static_cast<int32_t>(kDatabaseHeaderSize))) return Probe::HostError;
    const uint32_t size = static_cast<uint32_t>(fileSize);
    const uint32_t listEnd = kDatabaseHeaderSize + kRecordEntrySize * header.recordCount;
    if (header.recordCount == 0 || listEnd > size) return Probe::No;
    uint8_t entries[kRecordEntrySize * 64];
    uint32_t previous = listEnd;
    for (uint32_t done = 0; done < header.recordCount;) {
        const uint32_t left = header.recordCount - done;
        const uint32_t n = left < 64 ? left : 64;
        const Probe read = readAll(host, h, n * kRecordEntrySize, entries);
        if (read != Probe::Yes) return read;
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t offset = get32be(entries + k * kRecordEntrySize);
            if (offset < previous || offset > size) return Probe::No;
            previous = offset;
        }
        done += n;
    }
    return Probe::Yes;
}

// Reads one list entry's dataOffset, as readAll answers.
static Probe readEntryOffset(const HostCallbacks* host, FileHandle h, uint32_t* offset) {
    uint8_t entry[kRecordEntrySize];
    const Probe read = readAll(host, h, kRecordEntrySize, entry);
    if (read == Probe::Yes) *offset = get32be(entry);
    return read;
}

Probe locateRecord(const HostCallbacks* host, const DatabaseHeader& header, FileHandle h, uint32_t index,
                   uint32_t* offset, uint32_t* size) {
    if (index >= header.recordCount) return Probe::No;
    if (!seekTo(host, h, static_cast<int32_t>(kDatabaseHeaderSize + kRecordEntrySize * index)))
        return Probe::HostError;
    uint32_t start, end;
    Probe read = readEntryOffset(host, h, &start);
    if (read != Probe::Yes) return read;
    if (index + 1 < header.recordCount) {
        read = readEntryOffset(host, h, &end);
        if (read != Probe::Yes) return read;
    } else {
        const int32_t fileSize = seekEnd(host, h);
        if (fileSize < 0) return Probe::HostError;
        end = static_cast<uint32_t>(fileSize);
    }
    if (end < start) return Probe::No;
    *offset = start;
    *size = end - start;
    return Probe::Yes;
}

}  // namespace norvo
