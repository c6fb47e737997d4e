// The document header record: 64 big-endian bytes at the start of record 0.

#include "engine/container/header_record.h"

#include <cstring>

#include "engine/container/palm_database.h"
#include "engine/core/host_io.h"

namespace norvo {

// Converts the document header record between its struct and its 64-byte big-endian form, and
// reads or rewrites it inside an open database. A new record starts with the fixed fields and text
// figures set; the rest can be filled in later by reading record 0, changing the struct and
// writing it back. Both file operations find record 0 through the database's own header and record
// list, so these must already be in the file.
void initHeaderRecord(uint32_t textLength, uint16_t recordsPerGroup, uint16_t textRecordCount,
                      HeaderRecord* out) {
    // Must come before the assignments: it gives every field not set below its 0.
    std::memset(out, 0, sizeof *out);
    out->recordSize = kHeaderRecordSize;
    out->fixedWord = 1;
    static const uint8_t kFixed[4] = {0x01, 0x00, 0x01, 0x00};
    std::memcpy(out->fixedBytes, kFixed, 4);
    std::memcpy(out->formatTag, "ZuTa", 4);
    out->textLength = textLength;
    out->recordsPerGroup = recordsPerGroup;
    out->textRecordCount = textRecordCount;
}

// Offsets are written out by hand, so struct padding and host byte order never reach the file.
// They must match decodeHeaderRecord exactly. A textLength of 70000 (0x00011170) becomes 00 01 11
// 70 at bytes 12 to 15.
void encodeHeaderRecord(const HeaderRecord& r, uint8_t out[kHeaderRecordSize]) {
    put16be(out + 0, r.recordSize);
    put16be(out + 2, r.fixedWord);
    std::memcpy(out + 4, r.fixedBytes, 4);
    std::memcpy(out + 8, r.formatTag, 4);
    put32be(out + 12, r.textLength);
    put16be(out + 16, r.recordsPerGroup);
    put16be(out + 18, r.textRecordCount);
    put16be(out + 20, r.textFormatFirst);
    put16be(out + 22, r.textFormatCount);
    put16be(out + 24, r.linkFirst);
    put16be(out + 26, r.linkCount);
    put16be(out + 28, r.objectFirst);
    put16be(out + 30, r.objectCount);
    put32be(out + 32, r.documentDate);
    put16be(out + 36, r.pageCount);
    put16be(out + 38, r.pageTableFirst);
    put16be(out + 40, r.pageTableCount);
    put16be(out + 42, r.globalBookmarksRecord);
    put16be(out + 44, r.documentBookmarksRecord);
    put16be(out + 46, r.externalNameFirst);
    put16be(out + 48, r.externalNameCount);
    put16be(out + 50, r.imageFirst);
    put16be(out + 52, r.imageCount);
    put16be(out + 54, r.softPageBoundaries);
    put32be(out + 56, r.reserved1);
    put32be(out + 60, r.reserved2);
}

// Checks nothing: recordSize, fixedWord and formatTag are taken as found, so a caller that relies
// on them must compare them itself.
void decodeHeaderRecord(const uint8_t in[kHeaderRecordSize], HeaderRecord* r) {
    auto u16 = [&](int at) { return static_cast<uint16_t>(get16be(in + at)); };
    r->recordSize = u16(0);
    r->fixedWord = u16(2);
    std::memcpy(r->fixedBytes, in + 4, 4);
    std::memcpy(r->formatTag, in + 8, 4);
    r->textLength = get32be(in + 12);
    r->recordsPerGroup = u16(16);
    r->textRecordCount = u16(18);
    r->textFormatFirst = u16(20);
    r->textFormatCount = u16(22);
    r->linkFirst = u16(24);
    r->linkCount = u16(26);
    r->objectFirst = u16(28);
    r->objectCount = u16(30);
    r->documentDate = get32be(in + 32);
    r->pageCount = u16(36);
    r->pageTableFirst = u16(38);
    r->pageTableCount = u16(40);
    r->globalBookmarksRecord = u16(42);
    r->documentBookmarksRecord = u16(44);
    r->externalNameFirst = u16(46);
    r->externalNameCount = u16(48);
    r->imageFirst = u16(50);
    r->imageCount = u16(52);
    r->softPageBoundaries = u16(54);
    r->reserved1 = get32be(in + 56);
    r->reserved2 = get32be(in + 60);
}

// Seeks the destination to the start of record 0, found through its list.
static bool seekRecordZero(const HostCallbacks* host, FileHandle destination) {
    // The offset of record 0 depends on the record count, so it is looked up: with 3 records the
    // layout gives 78 + 3 * 8 + 2 = 104.
    DatabaseHeader header;
    uint32_t offset, size;
    if (readDatabaseHeader(host, destination, &header) != Probe::Yes ||
        locateRecord(host, header, destination, 0, &offset, &size) != Probe::Yes)
        return false;
    // Needed because locateRecord leaves the position in the record list or at the end of the
    // file.
    return seekTo(host, destination, static_cast<int32_t>(offset));
}

bool readHeaderRecord(const HostCallbacks* host, FileHandle destination, HeaderRecord* out) {
    uint8_t raw[kHeaderRecordSize];
    if (!seekRecordZero(host, destination) || !readExact(host, destination, kHeaderRecordSize, raw))
        return false;
    // Decoding only after the full read leaves *out untouched on failure.
    decodeHeaderRecord(raw, out);
    return true;
}

// Overwrites the same 64 bytes, so no record moves and the record list stays valid. The handle
// must allow reading too, since the seek reads the list.
bool writeHeaderRecord(const HostCallbacks* host, FileHandle destination, const HeaderRecord& record) {
    uint8_t raw[kHeaderRecordSize];
    // Fills all 64 bytes of raw, so nothing uninitialised is written.
    encodeHeaderRecord(record, raw);
    return seekRecordZero(host, destination) && writeExact(host, destination, kHeaderRecordSize, raw);
}

}  // namespace norvo
