// Writes ZIP archives for tests, honest or hostile: each entry's fields
// can be given other values than its data has, and the directory can take
// the ZIP64 form. Books are ZIP archives with a stored "mimetype" first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvo::test {

struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = true;
    uint16_t flags = 0;
    // Fields written instead of the true ones.
    std::optional<uint16_t> method;
    std::optional<uint32_t> size, compressedSize, crc;
    std::optional<std::string> compressedData;  // the bytes stored as the data
};

inline ZipItem zipItem(const std::string& name, const std::string& data, bool deflate = true) {
    ZipItem i;
    i.name = name;
    i.data = data;
    i.deflate = deflate;
    return i;
}

struct ZipOptions {
    bool zip64 = false;             // ZIP64 end records, and the extra field for every directory entry
    std::optional<uint64_t> count;  // the entry count the end records claim
};

std::string buildZip(const std::vector<ZipItem>& items, const ZipOptions& options = {});

// Raw deflate of data, as an entry holds it.
std::string deflateRaw(const std::string& data);

// A book: the stored mimetype entry, then the files in order.
std::string buildBook(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace norvo::test
