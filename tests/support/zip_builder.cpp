/*
 * Builds ZIP archives in memory. buildZip goes over the entries once and grows two strings side by
 * side, the local headers with their data in one and the central directory in the other, since a
 * directory entry must tell where its local header began. It then joins the two and appends the
 * end records, which need the final sizes. Fields given by the caller are written as they are, so
 * headers and data may disagree. buildBook goes through buildZip with a fixed first entry.
 */
#include "tests/support/zip_builder.h"

#include <zlib.h>

namespace norvo::test {

namespace {

// Low byte first, as ZIP stores its numbers whatever the machine's byte order: 0x0403 becomes the
// bytes 03 04. Bits above the low 16 are dropped.
void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

void put64(std::string& s, uint64_t v) {
    put32(s, static_cast<uint32_t>(v));
    put32(s, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string deflateRaw(const std::string& data) {
    z_stream z{};
    // Negative window bits make zlib write bare deflate data, without its own header and checksum,
    // which is the form a ZIP entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the worst case, so one deflate call with Z_FINISH can take all
    // the input; total_out then cuts the string to the bytes written.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string buildZip(const std::vector<ZipItem>& items, const ZipOptions& options) {
    std::string body, directory;
    for (const ZipItem& item : items) {
        // Given compressedData wins over the deflate flag, but the method, checksum and size below
        // still come from the flag and from data unless they are overridden too.
        const std::string stored = item.compressedData ? *item.compressedData
                                   : item.deflate      ? deflateRaw(item.data)
                                                       : item.data;
        const uint16_t method = item.method ? *item.method : item.deflate ? 8 : 0;
        const uint32_t crc =
            item.crc ? *item.crc
                     : static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(item.data.data()),
                                                   static_cast<uInt>(item.data.size())));
        const uint32_t size = item.size ? *item.size : static_cast<uint32_t>(item.data.size());
        const uint32_t csize =
            item.compressedSize ? *item.compressedSize : static_cast<uint32_t>(stored.size());
        // Must be taken before this entry's local header is appended, as the directory points at
        // the header and not at the data.
        const uint32_t offset = static_cast<uint32_t>(body.size());
        std::string extra;
        // The extra field takes 28 bytes: tag 1, length 24, then three 8-byte values, with the
        // uncompressed size ahead of the compressed one.
        if (options.zip64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, size);
            put64(extra, csize);
            put64(extra, offset);
        }
        // Local header.
        put32(body, 0x04034b50);
        put16(body, 20);
        put16(body, item.flags);
        put16(body, method);
        put32(body, 0);
        put32(body, crc);
        // The local header keeps the 32-bit sizes and has no extra field in the ZIP64 form too.
        put32(body, csize);
        put32(body, size);
        put16(body, static_cast<uint32_t>(item.name.size()));
        put16(body, 0);
        body += item.name;
        body += stored;
        // Central directory entry.
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, item.flags);
        put16(directory, method);
        put32(directory, 0);
        put32(directory, crc);
        // All ones tells a reader to take the value from the extra field.
        put32(directory, options.zip64 ? 0xFFFFFFFFu : csize);
        put32(directory, options.zip64 ? 0xFFFFFFFFu : size);
        put16(directory, static_cast<uint32_t>(item.name.size()));
        put16(directory, static_cast<uint32_t>(extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, options.zip64 ? 0xFFFFFFFFu : offset);
        directory += item.name;
        directory += extra;
    }
    const uint64_t count = options.count ? *options.count : items.size();
    const uint32_t directoryAt = static_cast<uint32_t>(body.size());
    std::string out = body + directory;
    if (options.zip64) {
        const uint32_t recordAt = static_cast<uint32_t>(out.size());
        put32(out, 0x06064b50);
        // The record's length without its first 12 bytes (signature and this field): 2 + 2 + 4 + 4
        // + 4 * 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, directory.size());
        put64(out, directoryAt);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, recordAt);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // 0xFFFF is the most the field can hold, so a count of 70000 is written as 65535 even without
    // ZIP64 records.
    const uint32_t shortCount = options.zip64 || count > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(count);
    put16(out, shortCount);
    put16(out, shortCount);
    put32(out, options.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(directory.size()));
    put32(out, options.zip64 ? 0xFFFFFFFFu : directoryAt);
    put16(out, 0);
    return out;
}

std::string buildBook(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<ZipItem> items;
    ZipItem mimetype;
    mimetype.name = "mimetype";
    mimetype.data = "application/epub+zip";
    // Stored, so that the type string can be read in the file as plain bytes, at offset 30 + 8 =
    // 38.
    mimetype.deflate = false;
    items.push_back(mimetype);
    for (const auto& [name, data] : files) {
        ZipItem item;
        item.name = name;
        item.data = data;
        items.push_back(item);
    }
    return buildZip(items);
}

}  // namespace norvo::test
