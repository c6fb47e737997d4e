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

// Stores the value of a reference in an attribute value. In a UTF-8 page
// the reference's character is written in UTF-8, like the page's own
// characters around it; a character that no longer fits ends the storing.
void storeDecoded(CharSource* in, int value, char* buf, uint32_t max, uint32_t* n) {
    if (!in->utf8 || value < 0x80) {
        if (*n < max) buf[(*n)++] = static_cast<char>(value);
        return;
    }
    uint8_t bytes[kMaxUtf8Length];
    const uint32_t cp =
        value < 256 ? characterOfDocumentByte(static_cast<uint8_t>(value)) : static_cast<uint32_t>(value);
    const uint32_t length = encodeUtf8(cp, bytes);
    if (*n + length > max) {
        *n = max;
        return;
    }
    for (uint32_t i = 0; i < length; ++i) buf[(*n)++] = static_cast<char>(bytes[i]);
}

// The shared loop of the token readers: quote < 0 reads to white space or
// a stop byte, otherwise to the quote.
int readUntil(CharSource* in, const char* stops, int quote, bool decode, char* buf, uint32_t max) {
    uint32_t n = 0;
    for (;;) {
        const int ch = readChar(in);
        if (ch == kEnd) break;
        if (quote >= 0 ? ch == quote : isStop(ch, stops)) {
            buf[n] = 0;
            return ch;
        }
        if (decode && ch == '&')
            storeDecoded(in, decodeReference(in), buf, max, &n);
        else if (n < max)
            buf[n++] = static_cast<char>(ch);
    }
    buf[n] = 0;
    return kEnd;
}

// A reference's value beyond 255 (UTF-8 pages only): its character's
// document bytes wait in held.
void holdCharacter(CharSource* in, int value) {
    in->heldCount = static_cast<uint8_t>(documentBytesOf(static_cast<uint32_t>(value), in->held));
    in->heldNext = 0;
}

}  // namespace

bool takeUtf8(CharSource* in, int raw) {
    if (raw >= 0x80) {
        in->heldCount = static_cast<uint8_t>(feedUtf8(&in->decoder, static_cast<uint8_t>(raw), in->held));
        in->heldNext = 0;
        return true;
    }
    if (in->decoder.remaining == 0) return false;
    in->heldCount = static_cast<uint8_t>(finishUtf8(&in->decoder, in->held));
    in->heldNext = 0;
    if (raw != kEnd) pushBack(in, 1);
    return true;
}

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
        int ch;
        if (hasHeld(in)) {
            ch = in->held[in->heldNext++];
        } else {
            // Inside a sequence white space is not skipped unread: it ends
            // the sequence, whose "?" is text before it.
            raw = *spaceState && in->decoder.remaining == 0 ? skipSpace(in) : readChar(in);
            if (in->utf8 && takeUtf8(in, raw)) continue;
            if (raw == kEnd || raw == '<') return {raw, n};
            ch = raw;
            if (ch == 0) {
                *spaceState = 0;
                continue;
            }
            if (ch == '&') {
                ch = decodeReference(in);
                if (ch >= 256) {
                    holdCharacter(in, ch);
                    continue;
                }
            }
        }
        if (isWhiteSpace(ch)) {
            if (*spaceState == 0) {
                buf[n++] = ' ';
                *spaceState = 1;
            }
        } else if (ch != 0) {
            buf[n++] = static_cast<uint8_t>(ch);
            *spaceState = 0;
        }
    }
    return {raw, n};
}

TextRun readPreformatted(CharSource* in, uint8_t* buf, uint32_t max) {
    uint32_t n = 0;
    int raw = 0;
    while (n < max) {
        int ch;
        if (hasHeld(in)) {
            ch = in->held[in->heldNext++];
        } else {
            raw = readChar(in);
            if (in->utf8 && takeUtf8(in, raw)) continue;
            if (raw == kEnd || raw == '<') return {raw, n};
            ch = raw;
            if (ch == '&') {
                ch = decodeReference(in);
                if (ch >= 256) {
                    holdCharacter(in, ch);
                    continue;
                }
            }
        }
        if (ch == 0x0D || ch == 0) continue;
        buf[n++] = static_cast<uint8_t>(ch);
    }
    return {raw, n};
}

}  // namespace norvo
