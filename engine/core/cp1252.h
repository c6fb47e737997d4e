// Unicode text into document text.
//
// A document's text is Windows-1252, with the four card suits at the bytes
// 0x8D..0x90. Text read as UTF-8 or UTF-16 arrives here one scalar value at
// a time and leaves as the document bytes it stands for:
//   - a character listed in the table of replacements (data/cp1252-fallback.tsv,
//     built into the engine) becomes its row's bytes, which may be none or
//     several, even when Windows-1252 has the character;
//   - any other character Windows-1252 has becomes its byte;
//   - every other character becomes "?".
//
// The UTF-8 decoder takes one byte at a time, so a sequence may be split
// across any buffer boundary. A malformed sequence becomes one "?" per
// maximal subpart, as the Unicode standard recommends: the bytes of a
// sequence that could still have been well formed go as one "?", and the
// byte that broke it starts afresh, so markup after a broken sequence is
// never swallowed.
#pragma once

#include <cstdint>

namespace norvo {

// The longest replacement, in document bytes.
constexpr uint32_t kMaxReplacement = 4;

// One row of the table of replacements.
struct FallbackRow {
    uint32_t codePoint;
    uint8_t length;
    uint8_t bytes[kMaxReplacement];
};

// The rows, sorted by code point (generated from the table at build time).
extern const FallbackRow kFallbackRows[];
extern const uint32_t kFallbackRowCount;

// The document bytes of the scalar value cp into out; returns how many.
uint32_t documentBytesOf(uint32_t cp, uint8_t out[kMaxReplacement]);

// Bytes that one feedUtf8 call can produce: a "?" for a broken sequence,
// then the replacement of the character the byte completes.
constexpr uint32_t kUtf8FeedCapacity = 1 + kMaxReplacement;

// The state of a UTF-8 decoder between bytes; zero-initialised to start.
struct Utf8Decoder {
    uint32_t value;     // bits of the sequence so far
    uint8_t remaining;  // continuation bytes still expected
    uint8_t low;        // range of the next continuation byte
    uint8_t high;
};

// Feeds one byte and writes the document bytes it completes into out;
// returns how many (0 while a sequence is incomplete).
uint32_t feedUtf8(Utf8Decoder* d, uint8_t byte, uint8_t out[kUtf8FeedCapacity]);

// Ends the input: "?" for a sequence left incomplete. Returns 0 or 1.
uint32_t finishUtf8(Utf8Decoder* d, uint8_t out[1]);

// The character a document byte stands for: the inverse of documentBytesOf
// for the bytes that stand for one character (the suits at 0x8D..0x90).
// 0x81 and 0x9D, which stand for none, give the C1 controls of their value.
uint32_t characterOfDocumentByte(uint8_t byte);

// The bytes that encode the scalar value cp in UTF-8 (1 to 4) into out;
// returns how many.
constexpr uint32_t kMaxUtf8Length = 4;
uint32_t encodeUtf8(uint32_t cp, uint8_t out[kMaxUtf8Length]);

// Whether bytes are well-formed UTF-8 with at least one character of more
// than one byte. The decoder state carries a sequence split across calls;
// *multibyte is set once such a character is seen. False on the first
// malformed byte.
bool continuesValidUtf8(Utf8Decoder* d, const uint8_t* bytes, uint32_t length, bool* multibyte);

}  // namespace norvo
