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

}  // namespace norvo
