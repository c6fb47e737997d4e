/*
 * Builds small databases in memory for tests and reads databases back. makePalmDoc assembles
 * records and passes them to makeDatabase, whose header and record list parseDatabase takes apart
 * at the same offsets. decodeDocumentText goes one level further: it joins the text records,
 * splits and decodes them through the text part reader, and compares the result with the length in
 * record 0. Multi-byte fields are big-endian throughout.
 */
#include "tests/support/documents.h"

#include <cstring>

#include "tests/support/text_part_reader.h"

namespace norvo::test {

// The casts stop a byte of 0x80 or more from being sign-extended where char is signed. The caller
// must make sure that both bytes exist.
uint32_t be16(const std::string& s, size_t at) {
    return (static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]);
}

uint32_t be32(const std::string& s, size_t at) { return (be16(s, at) << 16) | be16(s, at + 2); }

static void append16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}

static void append32(std::string& s, uint32_t v) {
    append16(s, v >> 16);
    append16(s, v & 0xFFFF);
}

std::string makeDatabase(const std::string& name, const std::string& type, const std::string& creator,
                         const std::vector<std::string>& records) {
    std::string f(32, '\0');
    // At most 31 characters are copied, so the 32-byte field keeps a terminating 0.
    std::memcpy(&f[0], name.data(), name.size() < 31 ? name.size() : 31);
    append16(f, 0);  // attributes
    append16(f, 1);  // version
    append32(f, 0x12345678);
    append32(f, 0x12345678);
    append32(f, 0);
    append32(f, 0);
    append32(f, 0);
    append32(f, 0);
    // Must fall at offset 60, with the creator at 64. Longer values are cut but shorter ones are
    // not padded, so both need at least four characters.
    f += type.substr(0, 4);
    f += creator.substr(0, 4);
    append32(f, 0);
    append32(f, 0);
    append16(f, static_cast<uint32_t>(records.size()));
    // Data starts after the 78-byte header, 8 bytes per record and 2 pad bytes: with two records
    // the first offset is 96, and if that record has 16 bytes the second is 112.
    uint32_t offset = 78 + 8 * static_cast<uint32_t>(records.size()) + 2;
    for (size_t k = 0; k < records.size(); ++k) {
        append32(f, offset);
        f.push_back(0);
        f.push_back(static_cast<char>(k >> 16));
        f.push_back(static_cast<char>(k >> 8));
        f.push_back(static_cast<char>(k));
        offset += static_cast<uint32_t>(records[k].size());
    }
    f.append(2, '\0');
    for (const std::string& r : records) f += r;
    return f;
}

// The text records are stored as given; compression and textLength just go into the 16-byte
// header, so the caller must keep them consistent.
std::string makePalmDoc(const std::vector<std::string>& textRecords, uint16_t compression,
                        const std::vector<Bookmark>& bookmarks, uint32_t textLength) {
    std::vector<std::string> records;
    std::string r0;
    append16(r0, compression);
    append16(r0, 0);
    append32(r0, textLength);
    append16(r0, static_cast<uint32_t>(textRecords.size()));
    append16(r0, 4096);
    append32(r0, 0);
    records.push_back(r0);
    for (const std::string& t : textRecords) records.push_back(t);
    for (const Bookmark& b : bookmarks) {
        std::string r(16, '\0');
        // A name of 16 characters or more fills the field and leaves no terminating 0.
        std::memcpy(&r[0], b.name.data(), b.name.size() < 16 ? b.name.size() : 16);
        append32(r, b.position);
        records.push_back(r);
    }
    return makeDatabase("doc", "TEXt", "REAd", records);
}

// valid is set last, so an early return leaves it unset with whatever was read so far. A database
// without records is still valid, which is why callers also test for an empty list.
Database parseDatabase(const std::string& file) {
    Database db;
    if (file.size() < 78) return db;
    db.name = std::string(file.c_str());
    db.type = file.substr(60, 4);
    db.creator = file.substr(64, 4);
    db.recordCount = be16(file, 76);
    if (file.size() < 78 + 8 * db.recordCount + 2) return db;
    for (uint32_t k = 0; k < db.recordCount; ++k) {
        db.offsets.push_back(be32(file, 78 + 8 * k));
        db.uniqueIds.push_back(file.substr(78 + 8 * k + 5, 3));
    }
    for (uint32_t k = 0; k < db.recordCount; ++k) {
        const uint32_t start = db.offsets[k];
        // No lengths are stored; a record ends at the next offset, the last one at the end of the
        // file.
        const uint32_t end = k + 1 < db.recordCount ? db.offsets[k + 1] : static_cast<uint32_t>(file.size());
        if (start > end || end > file.size()) return db;
        db.records.push_back(file.substr(start, end - start));
    }
    db.valid = true;
    return db;
}

// On success *error is left untouched, so the caller should pass an empty string.
std::string decodeDocumentText(const std::string& file, std::string* error) {
    Database db = parseDatabase(file);
    if (!db.valid || db.records.empty() || db.records[0].size() < 64) {
        *error = "not a database with a header record";
        return std::string();
    }
    const std::string& r0 = db.records[0];
    const uint32_t textLength = be32(r0, 12), textRecords = be16(r0, 18);
    if (textRecords > db.records.size()) {
        *error = "textRecordCount beyond the record list";
        return std::string();
    }
    // The text part as the compressor wrote it: record 0 and the records
    // after it, back to back.
    std::vector<uint8_t> bytes;
    for (uint32_t k = 0; k < textRecords; ++k)
        bytes.insert(bytes.end(), db.records[k].begin(), db.records[k].end());
    TextPart part;
    part.output = bytes;
    part.wellFormed = splitRecords(part.output, &part.records);
    // The header's count includes record 0, which is not among the split records, hence the + 1.
    if (!part.wellFormed || part.records.size() + 1 != textRecords) {
        *error = "text records do not follow their headers";
        return std::string();
    }
    DecodedText decoded = decodeTextPart(part);
    if (!decoded.error.empty()) {
        *error = decoded.error;
        return std::string();
    }
    if (decoded.text.size() != textLength) {
        *error = "decoded " + std::to_string(decoded.text.size()) + " bytes, header says " +
                 std::to_string(textLength);
        return std::string();
    }
    return decoded.text;
}

}  // namespace norvo::test
