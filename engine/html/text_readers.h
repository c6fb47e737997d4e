// The lexer's readers of tokens and text runs.
//
// Token readers store at most max bytes into buf, always add a zero byte
// (buf holds max + 1 bytes), and go on consuming past the limit without
// storing. They return the byte that ended the token, consumed, or kEnd.
// The decoded readers decode character references in the token; their
// terminator tests look at the raw bytes, so a decoded ">" or quote never
// ends a token.
//
// Text readers fill buf (no terminator) and end at a "<" (consumed and
// returned), at kEnd, or when max bytes are stored.
//
// In a UTF-8 page they transcode: every byte of a multibyte sequence goes
// to the decoder, and the document bytes of each character (or "?" for a
// broken sequence) are stored as text, never as markup, by the same rules
// as a reference's byte. A character whose bytes do not all fit keeps the
// rest for the next run, so a run of max bytes is always full and a
// sequence may be split across any block or run.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"

namespace norvo {

// Reads until white space or a byte of stops.
int readToken(CharSource* in, const char* stops, char* buf, uint32_t max);
int readTokenDecoded(CharSource* in, const char* stops, char* buf, uint32_t max);

// Reads until the byte quote; white space is stored like any other byte.
int readQuoted(CharSource* in, int quote, char* buf, uint32_t max);
int readQuotedDecoded(CharSource* in, int quote, char* buf, uint32_t max);

struct TextRun {
    int32_t terminator;  // "<", kEnd, or (buf full) the last raw byte read, "&" for a reference
    uint32_t count;      // bytes stored
};

// Page text with white space folded: every white-space byte, raw or
// decoded, becomes one space, stored only when *spaceState is 0; after each
// byte *spaceState is 1 if it was a space, else 0. While it is 1, white
// space is skipped unread. A zero byte is dropped and sets it to 0.
TextRun readText(CharSource* in, int32_t* spaceState, uint8_t* buf, uint32_t max);

// Preformatted text: references decoded, carriage returns and zero bytes
// dropped, every other byte stored as it is.
TextRun readPreformatted(CharSource* in, uint8_t* buf, uint32_t max);

// The text readers of a UTF-8 page hand each byte here before they look at
// it. A byte of a multibyte sequence goes to the decoder, whose document
// bytes then wait in held; an ASCII byte (or the end) in the middle of a
// sequence ends it as one "?" (held) and is read again after it. True when
// the byte was taken here.
bool takeUtf8(CharSource* in, int raw);

// Whether decoded document bytes wait to be stored.
inline bool hasHeld(const CharSource* in) { return in->heldNext < in->heldCount; }

}  // namespace norvo
