// Builders and readers of Palm databases for tests: a PalmDOC writer with
// bookmark records, and a parser of the databases the engine writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvo::test {

uint32_t be16(const std::string& s, size_t at);
uint32_t be32(const std::string& s, size_t at);

// A Palm database of the given type from its records (list, gap, data).
std::string makeDatabase(const std::string& name, const std::string& type, const std::string& creator,
                         const std::vector<std::string>& records);

struct Bookmark {
    std::string name;  // written into 16 bytes, NUL padded (not terminated if 16 long)
    uint32_t position;
};

// A PalmDOC e-book: record 0 with the given compression (1 stored, 2
// PalmDOC), text records holding the given raw record bytes (already
// encoded), then one 20-byte record per bookmark.
std::string makePalmDoc(const std::vector<std::string>& textRecords, uint16_t compression,
                        const std::vector<Bookmark>& bookmarks, uint32_t textLength);

// The records of a database, by the offsets of its list.
struct Database {
    std::string name;
    std::string type;
    std::string creator;
    uint32_t recordCount = 0;
    std::vector<uint32_t> offsets;
    std::vector<std::string> uniqueIds;  // 3 bytes each
    std::vector<std::string> records;
    bool valid = false;
};
Database parseDatabase(const std::string& file);

// Decodes the text of a converted document (record 0, code tables, text
// records) with zlib: each compressed piece is re-packed as a raw DEFLATE
// dynamic block behind its group's code table. Empty on any failure; sets
// *error to a description then.
std::string decodeDocumentText(const std::string& file, std::string* error);

}  // namespace norvo::test
