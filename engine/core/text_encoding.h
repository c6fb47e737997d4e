// The encoding of a plain text, and its transcoding into document text.
//
// A text is UTF-16 when it starts with a byte order mark: FF FE for
// little-endian, FE FF for big-endian code units. It is UTF-8 when it
// starts with the mark EF BB BF, or, without a mark, when the whole of it
// is well-formed UTF-8 with at least one character of more than one byte:
// ASCII text, and text in a single-byte code page (where a byte above 0x7F
// seldom starts a well-formed sequence), are neither. Any other text is its
// bytes, and stays so.
//
// Transcoding drops the mark and turns every character into the document
// bytes it stands for (documentBytesOf, engine/core/cp1252.h). A malformed
// UTF-8 sequence becomes one "?" per maximal subpart; in UTF-16 an unpaired
// surrogate becomes one "?", as does a last byte that completes no code
// unit. Decoding goes byte by byte, so a character may be split across any
// block boundary of the caller's.
#pragma once

#include <cstdint>

#include "engine/core/cp1252.h"
#include "engine/core/host.h"

namespace norvo {

enum class TextEncoding : uint8_t { Bytes, Utf8, Utf16LE, Utf16BE };

// What a text is: its encoding and the length of the mark it starts with
// (0 when unmarked).
struct TextForm {
    TextEncoding encoding;
    uint8_t markLength;
};

inline bool isUtf16Form(TextForm form) {
    return form.encoding == TextEncoding::Utf16LE || form.encoding == TextEncoding::Utf16BE;
}

// The form the first bytes of a text declare by a mark: UTF-8 or UTF-16
// with the mark's length, or Bytes (markLength 0) when there is none.
TextForm markedForm(const uint8_t* head, uint32_t length);

// The form of a whole text held in memory: its mark, else the test of the
// whole text.
TextForm textFormOf(const uint8_t* bytes, uint32_t length);

// The form of the whole open file, read from offset 0 through the host in
// blocks from its allocator; the scan ends at the first byte that decides.
// The file position is left where it ended. False, with *form unset, when a
// host call failed.
bool scanTextForm(const HostCallbacks* host, FileHandle h, TextForm* form);

// The state of a UTF-16 decoder between bytes.
struct Utf16Decoder {
    bool bigEndian;
    bool hasByte;  // the first byte of a code unit is held in byte
    uint8_t byte;
    uint16_t high;  // a high surrogate waiting for its pair; 0 = none
};

// A decoder of one text from its first byte.
struct TextDecoder {
    TextEncoding encoding;
    uint32_t skip;  // mark bytes still to drop
    Utf8Decoder utf8;
    Utf16Decoder utf16;
};

// Bytes that one feedText call can produce: a "?" for what the byte broke,
// then the replacement of the character it completes.
constexpr uint32_t kTextFeedCapacity = 1 + kMaxReplacement;

// Output room that decodeText needs for length input bytes: no character
// of the table takes more than twice its encoded bytes, and what a byte
// held from an earlier call completes adds a few.
constexpr uint32_t decodedCapacity(uint32_t length) { return 2 * length + 8; }

// Bytes that finishText can produce.
constexpr uint32_t kTextFinishCapacity = 2;

void initTextDecoder(TextForm form, TextDecoder* d);

// Feeds one byte of the text; writes the document bytes it completes into
// out and returns how many (0 while a character is incomplete). A text of
// Bytes passes each byte as it is.
uint32_t feedText(TextDecoder* d, uint8_t byte, uint8_t out[kTextFeedCapacity]);

// Feeds length bytes; out holds decodedCapacity(length) bytes. Returns how
// many were written.
uint32_t decodeText(TextDecoder* d, const uint8_t* bytes, uint32_t length, uint8_t* out);

// Ends the text: a "?" for each character left incomplete. Returns 0..2.
uint32_t finishText(TextDecoder* d, uint8_t out[kTextFinishCapacity]);

}  // namespace norvo
