/*
 * Cuts the bytes of a CharSource into tokens and text runs. The four token readers are thin fronts
 * to readUntil, which looks for either a quote or a stop byte, while the two text readers have
 * loops of their own and return the ending byte with the count. readText keeps its folding state
 * in the caller's spaceState, so a run of white space split between two calls still becomes one
 * space.
 */
#include "engine/html/text_readers.h"

#include "engine/html/char_refs.h"
#include "engine/html/char_source.h"

namespace norvo {

namespace {

inline bool isStop(int ch, const char* stops) {
    if (isWhiteSpace(ch)) return true;
    for (const char* s = stops; *s != 0; ++s)
        if (static_cast<uint8_t>(*s) == ch) return true;
    return false;
}

// The shared loop of the token readers: quote < 0 reads to white space or
// a stop byte, otherwise to the quote.
int readUntil(CharSource* in, const char* stops, int quote, bool decode, char* buf, uint32_t max) {
    uint32_t n = 0;
    for (;;) {
        int ch = readChar(in);
        if (ch == kEnd) break;
        // With a quote given, white space and stop bytes are ordinary content.
        if (quote >= 0 ? ch == quote : isStop(ch, stops)) {
            buf[n] = 0;
            return ch;
        }
        if (decode && ch == '&') ch = decodeReference(in);
        if (n < max) buf[n++] = static_cast<char>(ch);
    }
    buf[n] = 0;
    return kEnd;
}

}  // namespace

int readToken(CharSource* in, const char* stops, char* buf, uint32_t max) {
    return readUntil(in, stops, -1, false, buf, max);
}

int readTokenDecoded(CharSource* in, const char* stops, char* buf, uint32_t max) {
    return readUntil(in, stops, -1, true, buf, max);
}

int readQuoted(CharSource* in, int quote, char* buf, uint32_t max) {
    return readUntil(in, "", quote, false, buf, max);
}

int readQuotedDecoded(CharSource* in, int quote, char* buf, uint32_t max) {
    return readUntil(in, "", quote, true, buf, max);
}

TextRun readText(CharSource* in, int32_t* spaceState, uint8_t* buf, uint32_t max) {
    uint32_t n = 0;
    int raw = 0;
    while (n < max) {
        raw = *spaceState ? skipSpace(in) : readChar(in);
        // The raw byte is tested before decoding, so a "<" written as a reference is text and does
        // not end the run.
        if (raw == kEnd || raw == '<') return {raw, n};
        int ch = raw;
        if (ch == 0) {
            *spaceState = 0;
            continue;
        }
        if (ch == '&') ch = decodeReference(in);
        if (isWhiteSpace(ch)) {
            if (*spaceState == 0) {
                buf[n++] = ' ';
                *spaceState = 1;
            }
        } else {
            buf[n++] = static_cast<uint8_t>(ch);
            *spaceState = 0;
        }
    }
    // Here the buffer is full and raw is neither "<" nor kEnd, which tells the caller to call
    // again for the rest.
    return {raw, n};
}

TextRun readPreformatted(CharSource* in, uint8_t* buf, uint32_t max) {
    uint32_t n = 0;
    int raw = 0;
    while (n < max) {
        raw = readChar(in);
        if (raw == kEnd || raw == '<') return {raw, n};
        int ch = raw;
        if (ch == '&') ch = decodeReference(in);
        if (ch == 0x0D || ch == 0) continue;
        buf[n++] = static_cast<uint8_t>(ch);
    }
    return {raw, n};
}

}  // namespace norvo
