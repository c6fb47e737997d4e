#include "tests/support/documents.h"

#include <zlib.h>

#include <cstring>

namespace norvo::test {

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
    std::memcpy(&f[0], name.data(), name.size() < 31 ? name.size() : 31);
    append16(f, 0);  // attributes
    append16(f, 1);  // version
    append32(f, 0x12345678);
    append32(f, 0x12345678);
    append32(f, 0);
    append32(f, 0);
    append32(f, 0);
    append32(f, 0);
    f += type.substr(0, 4);
    f += creator.substr(0, 4);
    append32(f, 0);
    append32(f, 0);
    append16(f, static_cast<uint32_t>(records.size()));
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
        std::memcpy(&r[0], b.name.data(), b.name.size() < 16 ? b.name.size() : 16);
        append32(r, b.position);
        records.push_back(r);
    }
    return makeDatabase("doc", "TEXt", "REAd", records);
}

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
        const uint32_t end = k + 1 < db.recordCount ? db.offsets[k + 1] : static_cast<uint32_t>(file.size());
        if (start > end || end > file.size()) return db;
        db.records.push_back(file.substr(start, end - start));
    }
    db.valid = true;
    return db;
}

namespace {

// Reads a record's payload as a stream of bits, 32-bit big-endian words
// taken from bit 0 up.
struct BitReader {
    const std::string& payload;
    size_t bit = 0;
    bool overrun = false;
    uint32_t get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t word = bit / 32, b = bit % 32;
            if (word * 4 + 4 > payload.size()) {
                overrun = true;
                return 0;
            }
            const uint32_t w = be32(payload, word * 4);
            v |= ((w >> b) & 1u) << i;
            ++bit;
        }
        return v;
    }
};

// The number of bits of a code table: walks the header, the code-length
// code and the run-coded lengths exactly as an inflater reads them.
size_t codeTableBits(const std::string& payload, std::string* error) {
    BitReader r{payload};
    const uint32_t hlit = r.get(5) + 257, hdist = r.get(5) + 1, hclen = r.get(4) + 4;
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int lengths[19] = {0};
    for (uint32_t i = 0; i < hclen; ++i) lengths[order[i]] = static_cast<int>(r.get(3));
    // Canonical code-length code.
    int count[8] = {0}, next[8] = {0};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    for (int l = 1; l < 8; ++l) next[l] = (next[l - 1] + count[l - 1]) << 1;
    int code[19];
    for (int s = 0; s < 19; ++s)
        if (lengths[s]) code[s] = next[lengths[s]]++;
    uint32_t done = 0;
    while (done < hlit + hdist) {
        int c = 0, len = 0, sym = -1;
        while (sym < 0 && len < 7 && !r.overrun) {
            c = (c << 1) | static_cast<int>(r.get(1));
            ++len;
            for (int s = 0; s < 19; ++s)
                if (lengths[s] == len && code[s] == c) sym = s;
        }
        if (sym < 0) {
            *error = "bad code-length code";
            return 0;
        }
        if (sym < 16)
            done += 1;
        else if (sym == 16)
            done += 3 + r.get(2);
        else if (sym == 17)
            done += 3 + r.get(3);
        else
            done += 11 + r.get(7);
    }
    if (r.overrun) {
        *error = "code table overruns its record";
        return 0;
    }
    return r.bit;
}

// Appends n bits of src starting at bit 0 to a DEFLATE-order bit buffer.
void appendBits(std::vector<uint8_t>& out, size_t& outBits, const std::string& payload, size_t n) {
    BitReader r{payload};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t b = r.get(1);
        if (outBits % 8 == 0) out.push_back(0);
        out.back() |= static_cast<uint8_t>(b << (outBits % 8));
        ++outBits;
    }
}

}  // namespace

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
    std::string text, table;
    size_t tableBits = 0;
    for (uint32_t k = 1; k < textRecords; ++k) {
        const std::string& rec = db.records[k];
        if (rec.size() < 4 || static_cast<uint8_t>(rec[0]) != 4 || rec.size() != 4 + 4 * be16(rec, 2)) {
            *error = "bad record header in record " + std::to_string(k);
            return std::string();
        }
        const int type = rec[1];
        const std::string payload = rec.substr(4);
        if (type == 1) {
            table = payload;
            tableBits = codeTableBits(table, error);
            if (tableBits == 0) return std::string();
        } else if (type == 2) {
            std::vector<uint8_t> stream;
            size_t bits = 0;
            const std::string header(4, '\x05');  // bits 1, 0, 1: final block, dynamic codes
            appendBits(stream, bits, header, 3);
            appendBits(stream, bits, table, tableBits);
            appendBits(stream, bits, payload, payload.size() * 8);
            z_stream z;
            std::memset(&z, 0, sizeof z);
            if (inflateInit2(&z, -15) != Z_OK) return std::string();
            std::vector<uint8_t> out(4097);
            z.next_in = stream.data();
            z.avail_in = static_cast<uInt>(stream.size());
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_FINISH);
            const size_t produced = out.size() - z.avail_out;
            inflateEnd(&z);
            if (rc != Z_STREAM_END) {
                *error = "zlib refused record " + std::to_string(k) + ": " + std::to_string(rc);
                return std::string();
            }
            text.append(reinterpret_cast<char*>(out.data()), produced);
        } else if (type >= 4 && type <= 7) {
            const size_t pad = static_cast<size_t>(type - 4);
            text += payload.substr(0, payload.size() - pad);
        } else {
            *error = "unknown record type " + std::to_string(type);
            return std::string();
        }
    }
    if (text.size() != textLength) {
        *error =
            "decoded " + std::to_string(text.size()) + " bytes, header says " + std::to_string(textLength);
        return std::string();
    }
    return text;
}

std::string withoutDates(const std::string& file) {
    std::string f = file;
    if (f.size() < 78) return f;
    std::memset(&f[36], 0, 8);
    if (be16(f, 76) == 0 || f.size() < 86) return f;
    const uint32_t r0 = be32(f, 78);
    if (r0 + 36 <= f.size() && f.substr(r0 + 8, 4) == "ZuTa") std::memset(&f[r0 + 32], 0, 4);
    return f;
}

}  // namespace norvo::test
