// Character references: «&name;» and «&#digits;» in text and attribute
// values, decoded to one byte of the document character set.
//
// ALGORITHM
// The document character set is Windows-1252, with the four card suits it
// lacks at 0x8D (diamond), 0x8E (club), 0x8F (heart) and 0x90 (spade).
//
// Numeric references are decimal only: leading zeros are skipped (at most
// 1023 of them), then one to four significant digits give the value; a
// value below 256 is the byte itself, a larger one must be in the code
// point table. A terminating ";" is consumed, any other terminator is left.
// Hex references, «&#;», «&#0;», five significant digits and code points
// outside the table fail.
//
// Named references compare case-sensitively against the named table, which
// is sorted by byte value and in which no name is a prefix of another: the
// first row with the reference's first character is found by bisection,
// then the rows sharing that character are walked while characters are read
// one at a time. So exactly the inputs that begin with a name decode, with
// or without the ";" («&ampx» is "&" then "x»; «&notin;» is 0xAC then
// "in;").
//
// A reference that fails leaves every byte after the "&" unread again, and
// the "&" stands for itself, so the text stays as written.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"

namespace norvo {

struct NamedReference {
    const char* name;
    uint8_t byte;
};

struct CodePointReference {
    uint16_t codePoint;
    uint8_t byte;
};

constexpr uint32_t kNamedReferenceCount = 127;
constexpr uint32_t kCodePointReferenceCount = 27;

extern const NamedReference kNamedReferences[kNamedReferenceCount];
extern const CodePointReference kCodePointReferences[kCodePointReferenceCount];

// Called after a "&" was consumed: the byte the reference stands for, or
// "&" when there is none (its bytes are then read again).
int decodeReference(CharSource* in);

}  // namespace norvo
