#include "engine/html/raw_content.h"

#include "engine/core/ascii.h"
#include "engine/html/char_source.h"
#include "engine/html/element_tables.h"

namespace norvo {

int matchEndTag(ParseContext* c, int32_t element) {
    const uint32_t start = sourcePosition(c);
    c->tagName[0] = 0;
    c->attrCount = 0;
    c->poolUsed = 0;
    if (skipSpace(c) == '/') {
        // The name after the "/", up to white space or ">". One longer than
        // a tag name can hold matches no element, so the look-ahead stops
        // there: reading such a name to its end before going back would make
        // content full of «</» cost time quadratic in its length.
        uint32_t n = 0;
        int t;
        for (;;) {
            t = readChar(c);
            if (t == kEnd || t == '>' || isWhiteSpace(t) || n == kTagNameSize - 1) break;
            c->tagName[n++] = static_cast<char>(t);
        }
        c->tagName[n] = 0;
        const bool complete = n < kTagNameSize - 1 || t == kEnd || t == '>' || isWhiteSpace(t);
        if (complete && lookupElement(c->tagName).code == element) {
            while (t != '>' && t != kEnd) t = readChar(c);
            return 1;
        }
    }
    restartAt(c, start);
    return 0;
}

int skipToEndTag(ParseContext* c, int32_t element, int32_t isEnd) {
    if (isEnd) return 1;
    for (;;) {
        // References never hide or produce a raw "<", so the text before
        // the next "<" can be passed over without decoding it.
        int ch;
        do ch = readChar(c);
        while (ch != '<' && ch != kEnd);
        if (ch == kEnd) return 0;
        if (matchEndTag(c, element)) return 1;
    }
}

TextRun readLiteral(ParseContext* c, uint8_t* buf, uint32_t max) {
    static const char kClose[] = "/xmp>";  // after the "<"
    uint32_t n = 0;
    while (n < max) {
        const int ch = readChar(c);
        if (ch == kEnd) return {kEnd, n};
        if (ch == 0x0D || ch == 0) continue;
        if (ch == '<') {
            uint32_t held = 0;  // bytes after the "<" that match the closing tag
            int next;
            for (;;) {
                next = readChar(c);
                if (foldCase(next) != kClose[held]) break;
                if (++held == sizeof kClose - 1) return {'>', n};
            }
            // Not the closing tag: the "<" is text, and what followed it is
            // read afresh.
            pushBack(c, next == kEnd ? held : held + 1);
        }
        buf[n++] = static_cast<uint8_t>(ch);
    }
    return {0, n};
}

}  // namespace norvo
