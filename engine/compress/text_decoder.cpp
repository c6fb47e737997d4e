// Code-table reading and piece decoding; see text_decoder.h for the method.

#include "engine/compress/text_decoder.h"

#include <cstring>

#include "engine/compress/length_distance.h"
#include "engine/core/host_io.h"

namespace norvo {

namespace {

// Turns a group's code-table record into two decoding tables, then uses them to expand the group's
// text records into bytes. readCodeTable must succeed before its tables are given to
// decodeTextRecord for a compressed record; a stored record is copied without them. Both check the
// record header first, because the bit reader relies on the word count, and then draw bits through
// a BitReader, with decodeSymbol looking up codes in tables that buildTable made. A failed check
// goes through fail, which notes a byte offset and a reason and hands false back to the caller.
constexpr uint8_t kCodeTableType = 1;
constexpr uint8_t kCompressedType = 2;
constexpr uint8_t kStoredType = 4;  // 4..7: stored, with 0..3 zero bytes after the text
constexpr int kMaxCodeBits = 15;
constexpr int kLiteralLengthSymbols = 286;
constexpr int kEndOfBlock = 256;

// code-length symbol order of the code table (RFC 1951 section 3.2.7)
constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads the bit stream of a record's payload: 32-bit big-endian words, each
// consumed from its least significant bit up.
struct BitReader {
    const uint8_t* words;  // the payload
    uint32_t wordCount;
    uint32_t next;  // next word to load
    // Holds the unread bits with the next one in bit 0. Bits at and above position have are 0,
    // which fill needs to OR in a new word and atCleanEnd needs to test the leftover bits.
    uint64_t buffer;
    uint32_t have;  // bits in buffer

    // Loads words until at least n bits are held or the payload is used up.
    void fill(uint32_t n) {
        // Callers ask for at most 16 bits, so a word is added only while 15 or fewer are held and
        // the buffer stays within 47 bits. Near the end of the payload fewer than n bits may be
        // held afterwards, so callers must compare have themselves.
        while (have < n && next < wordCount) {
            buffer |= static_cast<uint64_t>(get32be(words + 4 * next)) << have;
            have += 32;
            ++next;
        }
    }
    // The record offset of the word holding the next unread bit.
    uint32_t offset() const {
        // Bits loaded but not yet used are subtracted. With next = 2 and have = 40, 24 bits are
        // consumed, so the result is 4, the first payload word.
        const uint32_t consumed = 32 * next - have;
        return kTextRecordHeader + 4 * (consumed / 32);
    }
    // n (0..16) bits as a number, least significant first; 0 when the stream
    // holds fewer.
    bool take(uint32_t n, uint32_t* value) {
        fill(n);
        // Nothing is removed on failure, so offset() still names the word of the unfinished field.
        // A request for 0 bits succeeds with value 0, which suits match codes without extra bits.
        if (have < n) return false;
        *value = static_cast<uint32_t>(buffer & ((uint64_t{1} << n) - 1));
        buffer >>= n;
        have -= n;
        return true;
    }
    // 1 when nothing but zero bits is left: the rest of the current word.
    bool atCleanEnd() const { return next == wordCount && have < 32 && buffer == 0; }
};

bool fail(TextDecodeFailure* failure, uint32_t offset, const char* what) {
    failure->offset = offset;
    failure->what = what;
    return false;
}

// Builds the decoding tables of a code from n code lengths (0 = unused).
// Returns 1 for a complete prefix code, 0 for an over-subscribed or
// incomplete one. IN assertion: n <= 286, every length <= 15.
bool buildTable(const uint8_t* lengths, int n, DecodeTable* t) {
    std::memset(t->count, 0, sizeof t->count);
    for (int s = 0; s < n; ++s) ++t->count[lengths[s]];
    t->count[0] = 0;
    int32_t left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        // left counts the codes of this length still free. Lengths 1, 2, 2 give 1, then 0, and
        // stay at 0, a complete code; 1, 1, 1 give -1, too many codes.
        left = 2 * left - t->count[len];
        if (left < 0) return false;
    }
    // An all-zero set of lengths and a lone 1-bit code also end here, since both leave codes free.
    if (left != 0) return false;

    // offsets[len] is where the next symbol of that length goes in t->symbol. The loop below
    // writes index 16, hence the two extra entries.
    uint16_t offsets[kMaxCodeBits + 2];
    offsets[1] = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) offsets[len + 1] = offsets[len] + t->count[len];
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) t->symbol[offsets[lengths[s]]++] = static_cast<uint16_t>(s);

    // Canonical code values, bit-reversed into stream order, for the direct table.
    std::memset(t->fast, 0, sizeof t->fast);
    // nextCode[len] is the next code value to hand out. Lengths 1, 2, 2 get the codes 0, 10 and 11
    // in binary, in symbol order, the same order as t->symbol.
    uint32_t nextCode[kMaxCodeBits + 1];
    nextCode[1] = 0;
    for (int len = 2; len <= kMaxCodeBits; ++len)
        nextCode[len] = (nextCode[len - 1] + t->count[len - 1]) << 1;
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (len == 0) continue;
        const uint32_t c = nextCode[len]++;
        // The direct table entry stays 0, which sends decodeSymbol to the bit-by-bit walk. The
        // code value above must still be counted, or later symbols of this length would be
        // numbered wrongly.
        if (len > kFastBits) continue;
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((c >> b) & 1) << (len - 1 - b);
        // Every index whose low len bits equal the code gets the same entry, whatever bits follow.
        // Code 10 reverses to 01, so it fills 1, 5, 9 and so on in steps of 4.
        for (uint32_t r = reversed; r < (1u << kFastBits); r += 1u << len)
            t->fast[r] = static_cast<uint16_t>((len << 9) | s);
    }
    return true;
}

// Decodes one symbol. 1 on success, 0 when the stream ends inside a code.
bool decodeSymbol(BitReader* in, const DecodeTable& t, uint32_t* symbol) {
    in->fill(kMaxCodeBits);
    const uint16_t entry = t.fast[in->buffer & ((1u << kFastBits) - 1)];
    // Past the end of the stream the index is padded with zero bits and may match a code that is
    // not really there, so the entry counts only if its whole length is held.
    if (entry != 0 && static_cast<uint32_t>(entry >> 9) <= in->have) {
        const uint32_t len = entry >> 9;
        in->buffer >>= len;
        in->have -= len;
        *symbol = entry & 0x1FF;
        return true;
    }
    // Canonical walk: code, first code and first index of each length.
    int32_t code = 0, first = 0, index = 0;
    for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
        if (len > in->have) return false;
        code |= static_cast<int32_t>((in->buffer >> (len - 1)) & 1);
        const int32_t count = t.count[len];
        // True when code lies among the count codes of this length, which start at first. For
        // lengths 1, 2, 2 and the bits 1, 0, length 1 does not match; then code = 2, first = 2 and
        // index = 1 select symbol[1].
        if (code - count < first) {
            in->buffer >>= len;
            in->have -= len;
            *symbol = t.symbol[index + (code - first)];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;  // unreachable for a complete code
}

// Checks the 4-byte header of a text record of size bytes: headerSize 4 and
// a payload of exactly wordCount words, at most kMaxRecordWords.
bool checkHeader(const uint8_t* record, uint32_t size, TextDecodeFailure* failure) {
    if (size < kTextRecordHeader) return fail(failure, 0, "text record shorter than its 4-byte header");
    if (record[0] != kTextRecordHeader) return fail(failure, 0, "text record headerSize is not 4");
    const uint32_t words = get16be(record + 2);
    if (words > kMaxRecordWords) return fail(failure, 2, "text record with more than 1024 words");
    // Ties the word count to the real size, so a BitReader over the payload cannot run past the
    // record.
    if (size != kTextRecordHeader + 4 * words)
        return fail(failure, 2, "text record size disagrees with its word count");
    return true;
}

BitReader payloadReader(const uint8_t* record) {
    return BitReader{record + kTextRecordHeader, get16be(record + 2), 0, 0, 0};
}

}  // namespace

bool readCodeTable(const uint8_t* record, uint32_t size, GroupTables* tables, TextDecodeFailure* failure) {
    if (!checkHeader(record, size, failure)) return false;
    if (record[1] != kCodeTableType) return fail(failure, 1, "record is not a code table (type 1)");
    BitReader in = payloadReader(record);
    uint32_t hlit, hdist, hclen;
    if (!in.take(5, &hlit) || !in.take(5, &hdist) || !in.take(4, &hclen))
        return fail(failure, in.offset(), "code table ends in its counts");
    hlit += 257;
    hdist += 1;
    hclen += 4;
    // Five bits can give up to 288 here and 32 for hdist. Both limits keep the lengths array and
    // the symbol array of DecodeTable from overflowing, and keep decoded distance symbols inside
    // the distance tables.
    if (hlit > static_cast<uint32_t>(kLiteralLengthSymbols))
        return fail(failure, kTextRecordHeader, "code table with more than 286 literal/length codes");
    if (hdist > static_cast<uint32_t>(kDistanceCodes))
        return fail(failure, kTextRecordHeader, "code table with more than 30 distance codes");

    uint8_t lengths[kLiteralLengthSymbols + kDistanceCodes];
    // Only the first hclen lengths are sent; the others in the permuted order must count as
    // unused.
    std::memset(lengths, 0, 19);
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t v;
        if (!in.take(3, &v)) return fail(failure, in.offset(), "code table ends in the code-length code");
        lengths[kLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    // Saves a third table. literalLength is rebuilt only after the last code length is read, and a
    // failure before that leaves it holding the code-length code.
    DecodeTable& lengthCode = tables->literalLength;  // the code-length code, until replaced
    if (!buildTable(lengths, 19, &lengthCode))
        return fail(failure, kTextRecordHeader, "code-length code is not a complete prefix code");

    const uint32_t total = hlit + hdist;
    // Both sets of lengths are read as one run, so a repeat may cross from the literal/length
    // codes into the distance codes. The entries of the code-length code are overwritten, which is
    // harmless once its table is built.
    for (uint32_t i = 0; i < total;) {
        const uint32_t at = in.offset();
        uint32_t symbol, extra, repeat;
        if (!decodeSymbol(&in, lengthCode, &symbol))
            return fail(failure, at, "code table ends in the code lengths");
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        if (symbol == 16) {
            if (i == 0) return fail(failure, at, "code table repeats a length before the first");
            value = lengths[i - 1];
            if (!in.take(2, &extra)) return fail(failure, at, "code table ends in a repeat count");
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!in.take(3, &extra)) return fail(failure, at, "code table ends in a repeat count");
            repeat = 3 + extra;
        } else {
            if (!in.take(7, &extra)) return fail(failure, at, "code table ends in a repeat count");
            repeat = 11 + extra;
        }
        // i is below total here, so the subtraction cannot wrap, and the check keeps memset inside
        // lengths.
        if (repeat > total - i) return fail(failure, at, "code table repeat runs past the last code");
        std::memset(lengths + i, value, repeat);
        i += repeat;
    }
    // The end-of-block symbol is the only successful way out of the loop in decodeTextRecord.
    if (lengths[kEndOfBlock] == 0)
        return fail(failure, kTextRecordHeader, "code table without end-of-block code");
    if (!in.atCleanEnd()) return fail(failure, in.offset(), "code table followed by stray bits");
    if (!buildTable(lengths, static_cast<int>(hlit), &tables->literalLength))
        return fail(failure, kTextRecordHeader, "literal/length code is not a complete prefix code");
    if (!buildTable(lengths + hlit, static_cast<int>(hdist), &tables->distance))
        return fail(failure, kTextRecordHeader, "distance code is not a complete prefix code");
    return true;
}

bool decodeTextRecord(const GroupTables& tables, const uint8_t* record, uint32_t size, uint8_t* out,
                      uint32_t* length, TextDecodeFailure* failure) {
    if (!checkHeader(record, size, failure)) return false;
    const uint8_t type = record[1];
    const uint32_t words = get16be(record + 2);
    if (type >= kStoredType && type <= kStoredType + 3) {
        const uint32_t zeros = type - kStoredType;
        // Zero words would make the subtraction below wrap or give an empty piece. With 2 words
        // and type 6, zeros is 2 and n is 6.
        if (4 * words < zeros || 4 * words - zeros == 0)
            return fail(failure, 2, "stored text record without text");
        const uint32_t n = 4 * words - zeros;
        for (uint32_t k = n; k < 4 * words; ++k)
            if (record[kTextRecordHeader + k] != 0)
                return fail(failure, kTextRecordHeader + k, "stored text record fill byte is not 0");
        // n is at most 4096, because checkHeader limits the payload to 1024 words, so it fits in
        // out.
        std::memcpy(out, record + kTextRecordHeader, n);
        *length = n;
        return true;
    }
    if (type != kCompressedType) return fail(failure, 1, "text record type is not 2, 4, 5, 6 or 7");

    BitReader in = payloadReader(record);
    uint32_t n = 0;
    for (;;) {
        // Taken before the symbol is read, so any failure within a match names the word where its
        // length code begins.
        const uint32_t at = in.offset();
        uint32_t symbol;
        if (!decodeSymbol(&in, tables.literalLength, &symbol))
            return fail(failure, at, "text record ends before its end-of-block code");
        if (symbol < 256) {
            if (n == kMaxPieceBytes) return fail(failure, at, "text record decodes to more than 4096 bytes");
            out[n++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == kEndOfBlock) break;
        const uint32_t lc = symbol - 257;
        if (lc >= static_cast<uint32_t>(kLengthCodes))
            return fail(failure, at, "text record uses length code 286 or 287");
        uint32_t extra = 0, distanceSymbol;
        if (!in.take(kLengthExtra[lc], &extra)) return fail(failure, at, "text record ends inside a match");
        const uint32_t len = kLengthBase[lc] + extra;
        if (!decodeSymbol(&in, tables.distance, &distanceSymbol))
            return fail(failure, at, "text record ends inside a match");
        if (!in.take(kDistanceExtra[distanceSymbol], &extra))
            return fail(failure, at, "text record ends inside a match");
        const uint32_t distance = kDistanceBase[distanceSymbol] + extra;
        // Only bytes already decoded in this piece may be copied, so pieces do not depend on each
        // other.
        if (distance > n) return fail(failure, at, "match reaches before the start of the piece");
        // n never exceeds kMaxPieceBytes, so the subtraction cannot wrap.
        if (len > kMaxPieceBytes - n) return fail(failure, at, "text record decodes to more than 4096 bytes");
        // Must go byte by byte, as source and target may overlap: distance 1 and length 5 repeat
        // the last byte five times, each copy reading the one before.
        for (uint32_t k = 0; k < len; ++k, ++n) out[n] = out[n - distance];
    }
    if (!in.atCleanEnd())
        return fail(failure, in.offset(), "text record continues after its end-of-block code");
    *length = n;
    return true;
}

}  // namespace norvo
