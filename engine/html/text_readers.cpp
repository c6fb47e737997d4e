#include "engine/html/text_readers.h"

#include "engine/html/char_refs.h"
#include "engine/html/char_source.h"

namespace norvo {

namespace {

inline int isStop(int ch, const char* stops) {
    if (isWhiteSpace(ch)) return 1;
    for (const char* s = stops; *s != 0; ++s)
        if (static_cast<uint8_t>(*s) == ch) return 1;
    return 0;
}

// The shared loop of the token readers: quote < 0 reads to white space or
// a stop byte, otherwise to the quote.
int readUntil(ParseContext* c, const char* stops, int quote, int decode, char* buf, uint32_t max) {
    uint32_t n = 0;
    for (;;) {
        int ch = readChar(c);
        if (ch == kEnd) break;
        if (quote >= 0 ? ch == quote : isStop(ch, stops)) {
            buf[n] = 0;
            return ch;
        }
        if (decode && ch == '&') ch = decodeReference(c);
        if (n < max) buf[n++] = static_cast<char>(ch);
    }
    buf[n] = 0;
    return kEnd;
}

}  // namespace

int readToken(ParseContext* c, const char* stops, char* buf, uint32_t max) {
    return readUntil(c, stops, -1, 0, buf, max);
}

int readTokenDecoded(ParseContext* c, const char* stops, char* buf, uint32_t max) {
    return readUntil(c, stops, -1, 1, buf, max);
}

int readQuoted(ParseContext* c, int quote, char* buf, uint32_t max) {
    return readUntil(c, "", quote, 0, buf, max);
}

int readQuotedDecoded(ParseContext* c, int quote, char* buf, uint32_t max) {
    return readUntil(c, "", quote, 1, buf, max);
}

TextRun readText(ParseContext* c, int32_t* spaceState, uint8_t* buf, uint32_t max) {
    uint32_t n = 0;
    int raw = 0;
    while (n < max) {
        raw = *spaceState ? skipSpace(c) : readChar(c);
        if (raw == kEnd || raw == '<') return {raw, n};
        int ch = raw;
        if (ch == 0) {
            *spaceState = 0;
            continue;
        }
        if (ch == '&') ch = decodeReference(c);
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
    return {raw, n};
}

TextRun readPreformatted(ParseContext* c, uint8_t* buf, uint32_t max) {
    uint32_t n = 0;
    int raw = 0;
    while (n < max) {
        raw = readChar(c);
        if (raw == kEnd || raw == '<') return {raw, n};
        int ch = raw;
        if (ch == '&') ch = decodeReference(c);
        if (ch == 0x0D || ch == 0) continue;
        buf[n++] = static_cast<uint8_t>(ch);
    }
    return {raw, n};
}

}  // namespace norvo
