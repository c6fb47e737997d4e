// Test helpers for the text part: run compressText on the test host, split
// its output into records, and decode pieces independently of the encoder by
// re-packing a code table and a piece as one raw DEFLATE block for zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/compress/text_records.h"
#include "engine/container/document.h"
#include "engine/core/host_io.h"
#include "tests/support/test_host.h"

namespace norvo::test {

struct TextRecord {
    uint8_t headerSize;
    uint8_t type;
    uint32_t wordCount;
    std::vector<uint8_t> payload;  // 4 * wordCount bytes
};

struct TextPart {
    StepResult result = StepResult::Failed;
    std::vector<uint8_t> output;      // everything written to the destination
    std::vector<TextRecord> records;  // records 1 .. ; record 0 is output[0 .. 63]
    bool wellFormed = false;          // records tile the output exactly
};

// Splits the bytes after record 0 into records by their 4-byte headers.
inline bool splitRecords(const std::vector<uint8_t>& out, std::vector<TextRecord>* records) {
    records->clear();
    if (out.size() < 64) return false;
    size_t at = 64;
    while (at < out.size()) {
        if (out.size() - at < 4) return false;
        TextRecord r;
        r.headerSize = out[at];
        r.type = out[at + 1];
        r.wordCount = get16be(&out[at + 2]);
        if (r.headerSize != 4 || out.size() - at - 4 < 4u * r.wordCount) return false;
        r.payload.assign(out.begin() + static_cast<long>(at) + 4,
                         out.begin() + static_cast<long>(at + 4 + 4u * r.wordCount));
        records->push_back(std::move(r));
        at += 4 + 4u * r.wordCount;
    }
    return true;
}

// Runs compressText on host with the text in a named file, a temporary
// scratch file and a named destination; closes all three afterwards.
inline TextPart compressOn(TestHost& host, const std::string& text, uint32_t recordSize = 4096,
                           uint32_t groupSize = 8) {
    const HostCallbacks* cb = host.callbacks();
    host.setFile("text", text);
    FileHandle in = cb->open(cb->userData, "text", 2);
    FileHandle scratch = cb->openTemp(cb->userData);
    FileHandle out = cb->open(cb->userData, "out", 1);
    TextPart part;
    part.result = norvo::writeTextPart(cb, in, scratch, out, recordSize, groupSize);
    cb->close(cb->userData, in);
    cb->close(cb->userData, scratch);
    cb->close(cb->userData, out);
    part.output = host.fileBytes("out");
    part.wellFormed = splitRecords(part.output, &part.records);
    return part;
}

inline TextPart compressString(const std::string& text, uint32_t recordSize = 4096, uint32_t groupSize = 8) {
    TestHost host;
    return compressOn(host, text, recordSize, groupSize);
}

// Bit i of a record bit stream: words are big-endian, read from bit 0 up.
inline int streamBit(const std::vector<uint8_t>& words, size_t i) {
    return static_cast<int>((get32be(&words[4 * (i / 32)]) >> (i % 32)) & 1u);
}

// Reads a code table the way a DEFLATE inflater reads a dynamic block header
// and returns its exact length in bits, or 0 when it is malformed; the
// literal/length code lengths go to *literalLengths if given. Written from
// RFC 1951 alone, so it does not share the encoder's reading.
inline size_t codeTableBits(const std::vector<uint8_t>& table, std::vector<int>* literalLengths = nullptr) {
    const size_t total = table.size() * 8;
    size_t pos = 0;
    bool bad = false;
    auto bits = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos >= total) {
                bad = true;
                return 0u;
            }
            v |= static_cast<uint32_t>(streamBit(table, pos++)) << i;
        }
        return v;
    };
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const uint32_t hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
    int clLength[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) clLength[order[i]] = static_cast<int>(bits(3));
    // Canonical decoding table: symbols sorted by length, then value.
    int count[8] = {}, symbols[19], offs[8] = {};
    for (int s = 0; s < 19; ++s) count[clLength[s]] += 1;
    count[0] = 0;
    for (int len = 1; len < 8; ++len) offs[len] = offs[len - 1] + count[len - 1];
    for (int s = 0; s < 19; ++s)
        if (clLength[s] != 0) symbols[offs[clLength[s]]++] = s;
    auto decode = [&]() {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len < 8; ++len) {
            code |= static_cast<int>(bits(1));
            if (code - count[len] < first) return symbols[index + (code - first)];
            index += count[len];
            first = (first + count[len]) << 1;
            code <<= 1;
        }
        bad = true;
        return -1;
    };
    std::vector<int> lengths;
    while (!bad && lengths.size() < hlit + hdist) {
        int sym = decode();
        if (sym < 0) break;
        if (sym < 16) {
            lengths.push_back(sym);
        } else if (sym == 16) {
            if (lengths.empty()) return 0;
            int prev = lengths.back();
            for (uint32_t r = 3 + bits(2); r > 0; --r) lengths.push_back(prev);
        } else {
            uint32_t r = sym == 17 ? 3 + bits(3) : 11 + bits(7);
            for (; r > 0; --r) lengths.push_back(0);
        }
    }
    if (bad || lengths.size() != hlit + hdist) return 0;
    if (literalLengths != nullptr) literalLengths->assign(lengths.begin(), lengths.begin() + hlit);
    return pos;
}

// Inflates one piece with zlib: the three block-header bits (final, dynamic),
// the first tableBits bits of the code table, then the piece's bit stream.
// Returns false when zlib does not reach the end of the block.
inline bool inflatePiece(const std::vector<uint8_t>& table, size_t tableBits,
                         const std::vector<uint8_t>& piece, std::string* out) {
    std::vector<uint8_t> deflate;
    size_t n = 0;
    auto push = [&](int bit) {
        if (n % 8 == 0) deflate.push_back(0);
        deflate.back() = static_cast<uint8_t>(deflate.back() | (bit << (n % 8)));
        n += 1;
    };
    push(1);  // BFINAL
    push(0);  // BTYPE = 2, least significant bit first
    push(1);
    for (size_t i = 0; i < tableBits; ++i) push(streamBit(table, i));
    for (size_t i = 0; i < piece.size() * 8; ++i) push(streamBit(piece, i));

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    std::vector<uint8_t> buffer(65536);
    z.next_in = deflate.data();
    z.avail_in = static_cast<uInt>(deflate.size());
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    int rc = inflate(&z, Z_FINISH);
    out->assign(reinterpret_cast<char*>(buffer.data()), z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Decodes a whole text part with zlib and the stored-record rules. Fails the
// calling test (through the returned message) on any record it cannot read.
struct DecodedText {
    std::string text;
    std::string error;  // empty when every record decoded
    int storedPieces = 0;
    int compressedPieces = 0;
};

inline DecodedText decodeTextPart(const TextPart& part, uint32_t recordSize = 4096, uint32_t groupSize = 8) {
    DecodedText d;
    const std::vector<uint8_t>* table = nullptr;
    size_t tableBits = 0;
    uint32_t inGroup = 0;
    for (size_t k = 0; k < part.records.size() && d.error.empty(); ++k) {
        const TextRecord& r = part.records[k];
        const std::string where = "record " + std::to_string(k + 1) + ": ";
        if (table == nullptr || inGroup == groupSize) {
            if (r.type != 1) {
                d.error = where + "expected a code table";
                break;
            }
            table = &r.payload;
            tableBits = codeTableBits(r.payload);
            if (tableBits == 0 || (tableBits + 31) / 32 != r.wordCount) d.error = where + "bad code table";
            for (size_t i = tableBits; i < r.payload.size() * 8 && d.error.empty(); ++i)
                if (streamBit(r.payload, i) != 0) d.error = where + "code table padding not zero";
            inGroup = 0;
            continue;
        }
        inGroup += 1;
        std::string piece;
        if (r.type == 2) {
            d.compressedPieces += 1;
            if (!inflatePiece(*table, tableBits, r.payload, &piece))
                d.error = where + "zlib rejects the piece";
        } else if (r.type >= 4 && r.type <= 7) {
            d.storedPieces += 1;
            const size_t pad = r.type - 4u;
            if (r.wordCount == 0 || pad > r.payload.size()) {
                d.error = where + "bad stored piece";
                break;
            }
            piece.assign(r.payload.begin(), r.payload.end() - static_cast<long>(pad));
            for (size_t i = piece.size(); i < r.payload.size(); ++i)
                if (r.payload[i] != 0) d.error = where + "stored padding not zero";
        } else {
            d.error = where + "unknown type " + std::to_string(r.type);
        }
        if (piece.size() > recordSize) d.error = where + "piece too long";
        d.text += piece;
    }
    return d;
}

}  // namespace norvo::test
