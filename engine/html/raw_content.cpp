#include "engine/html/raw_content.h"

#include "engine/core/ascii.h"
#include "engine/html/char_source.h"
#include "engine/html/element_tables.h"

namespace norvo {

bool matchEndTag(CharSource* in, CurrentTag* tag, int32_t element) {
    const uint32_t start = sourcePosition(in);
    tag->tagName[0] = 0;
    tag->attrCount = 0;
    tag->poolUsed = 0;
    if (skipSpace(in) == '/') {
        // The name after the "/", up to white space or ">". One longer than
        // a tag name can hold matches no element, so the look-ahead stops
        // there: reading such a name to its end before going back would make
        // content full of «</» cost time quadratic in its length.
        uint32_t n = 0;
        int t;
        for (;;) {
            t = readChar(in);
            if (t == kEnd || t == '>' || isWhiteSpace(t) || n == kTagNameSize - 1) break;
            tag->tagName[n++] = static_cast<char>(t);
        }
        tag->tagName[n] = 0;
        const bool complete = n < kTagNameSize - 1 || t == kEnd || t == '>' || isWhiteSpace(t);
        if (complete && lookupElement(tag->tagName).code == element) {
            while (t != '>' && t != kEnd) t = readChar(in);
            return true;
        }
    }
    restartAt(in, start);
    return false;
}

bool skipToEndTag(CharSource* in, CurrentTag* tag, int32_t element, int32_t isEnd) {
    if (isEnd) return true;
    for (;;) {
        // References never hide or produce a raw "<", so the text before
        // the next "<" can be passed over without decoding it.
        int ch;
        do ch = readChar(in);
        while (ch != '<' && ch != kEnd);
        if (ch == kEnd) return false;
        if (matchEndTag(in, tag, element)) return true;
    }
}

TextRun readLiteral(CharSource* in, uint8_t* buf, uint32_t max) {
    static const char kClose[] = "/xmp>";  // after the "<"
    uint32_t n = 0;
    while (n < max) {
        const int ch = readChar(in);
        if (ch == kEnd) return {kEnd, n};
        if (ch == 0x0D || ch == 0) continue;
        if (ch == '<') {
            uint32_t held = 0;  // bytes after the "<" that match the closing tag
            int next;
            for (;;) {
                next = readChar(in);
                if (foldCase(next) != kClose[held]) break;
                if (++held == sizeof kClose - 1) return {'>', n};
            }
            // Not the closing tag: the "<" is text, and what followed it is
            // read afresh.
            pushBack(in, next == kEnd ? held : held + 1);
        }
        buf[n++] = static_cast<uint8_t>(ch);
    }
    return {0, n};
}

}  // namespace norvo
