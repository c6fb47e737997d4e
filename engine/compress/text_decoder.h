// The reader's side of the text part: a group's code table is read into
// decoding tables, and each text record of the group is decoded with them
// into its piece of at most 4096 bytes.
//
// ALGORITHM
// A code table is a DEFLATE dynamic block header without the three block
// bits: HLIT - 257 in 5 bits, HDIST - 1 in 5 bits, HCLEN - 4 in 4 bits, the
// code-length code's lengths in 3 bits each in the fixed permuted order, then
// the literal/length and distance code lengths run-coded with the
// code-length code. Every code must be a complete prefix code (the writer
// builds nothing else), so an over-subscribed or incomplete set of lengths is
// a damaged record.
//
// A canonical code is decoded with two tables: symbols sorted by code (the
// counting method), walked one bit at a time for long codes, and a direct
// table indexed by the next kFastBits stream bits for the common short ones.
//
// Bits come from 32-bit big-endian words, least significant bit first; a
// Huffman code is stored first bit first. After the last symbol the rest of
// the last word must be 0 and no word may follow, so every bit of a record
// is accounted for.
//
// Every count read from a record is checked where it is read, before it
// indexes anything; every match is checked to lie inside the piece decoded
// so far. A failure names the byte of the record where the failing field
// begins (the start of its 32-bit word).
//
// REFERENCES: RFC 1951 (DEFLATE), sections 3.2.2 (canonical codes), 3.2.5
// (length and distance codes) and 3.2.7 (dynamic block header).
#pragma once

#include <cstdint>

namespace norvo {

constexpr uint32_t kTextRecordHeader = 4;   // headerSize, recordType, wordCount
constexpr uint32_t kMaxPieceBytes = 4096;   // the text in one record
constexpr uint32_t kMaxRecordWords = 1024;  // payload words of any text record
constexpr int kFastBits = 9;                // direct-table width

// One canonical code ready for decoding.
struct DecodeTable {
    uint16_t count[16];             // codes of each length (count[0] unused)
    uint16_t symbol[286];           // symbols ordered by code
    uint16_t fast[1 << kFastBits];  // next kFastBits bits -> (length << 9) | symbol; 0 = longer code
};

// The two codes of one group.
struct GroupTables {
    DecodeTable literalLength;
    DecodeTable distance;
};

// Where and why a record did not decode: the byte offset within the record
// and a static description.
struct TextDecodeFailure {
    uint32_t offset;
    const char* what;
};

// Reads a code-table record (header included, size bytes) into tables.
// True on success; false with *failure filled otherwise.
bool readCodeTable(const uint8_t* record, uint32_t size, GroupTables* tables, TextDecodeFailure* failure);

// Decodes a text record (type 2 with its group's tables, or a stored record
// of type 4..7) into out, which has room for kMaxPieceBytes. *length gets the
// number of text bytes. True on success; false with *failure filled otherwise.
bool decodeTextRecord(const GroupTables& tables, const uint8_t* record, uint32_t size, uint8_t* out,
                      uint32_t* length, TextDecodeFailure* failure);

}  // namespace norvo
