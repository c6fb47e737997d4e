#include "engine/html/tag_reader.h"

#include <cstring>

#include "engine/html/char_refs.h"
#include "engine/html/char_source.h"
#include "engine/html/element_tables.h"
#include "engine/html/text_readers.h"

namespace norvo {

namespace {

constexpr uint32_t kNameMax = 31;     // attribute name bytes kept
constexpr uint32_t kValueMax = 2047;  // attribute value bytes kept
constexpr uint32_t kCommentMax = kAttributePoolSize - 1;

const char kEmpty[] = "";

// Copies s (length n) into the pool by the pool rule; where it now lies.
const char* poolAppend(ParseContext* c, const char* s, uint32_t n) {
    const uint32_t room = kAttributePoolSize - static_cast<uint32_t>(c->poolUsed);
    if (room == 0) return kEmpty;
    if (n > room - 1) n = room - 1;
    char* at = c->pool + c->poolUsed;
    std::memcpy(at, s, n);
    at[n] = 0;
    c->poolUsed += static_cast<int32_t>(n + 1);
    return at;
}

// Reads the comment text after "<!--" and its white space.
void readComment(ParseContext* c) {
    uint32_t n = 0, dashes = 0;
    for (;;) {
        const int ch = readChar(c);
        if (ch == kEnd) break;
        if (ch == '>' && dashes >= 2) break;
        dashes = ch == '-' ? dashes + 1 : 0;
        if (n < kCommentMax) c->pool[n++] = static_cast<char>(ch);
    }
    c->pool[n] = 0;
    c->poolUsed = static_cast<int32_t>(n + 1);
    c->attrs[0] = {kEmpty, c->pool};
    c->attrCount = 1;
}

// The first byte of a value, decoded when it begins a reference.
inline char valueByte(ParseContext* c, int ch) {
    return static_cast<char>(ch == '&' ? decodeReference(c) : ch);
}

}  // namespace

void readTag(ParseContext* c) {
    c->attrCount = 0;
    c->poolUsed = 0;
    c->tagName[0] = 0;
    int ch = skipSpace(c);
    if (ch == kEnd || ch == '>') return;
    c->tagName[0] = static_cast<char>(ch);
    int t = readToken(c, ">", c->tagName + 1, kTagNameSize - 2);
    if (t == kEnd || t == '>') return;
    if (std::strcmp(c->tagName, "!--") == 0) {
        readComment(c);
        return;
    }

    char name[kNameMax + 1];
    char value[kValueMax + 1];
    for (;;) {
        ch = skipSpace(c);
        if (ch == kEnd || ch == '>') return;

        // The name, and t: the byte after it.
        if (ch == '"' || ch == '\'') {
            const int n = skipSpace(c);
            name[0] = 0;
            t = n;
            if (n != kEnd && n != ch) {
                name[0] = static_cast<char>(n);
                t = readQuoted(c, ch, name + 1, kNameMax - 1);
                if (t == ch) t = readChar(c);
            }
        } else {
            name[0] = static_cast<char>(ch);
            t = readToken(c, "=>", name + 1, kNameMax - 1);
        }
        const int stored = c->attrCount < static_cast<int32_t>(kMaxAttributes) && name[0] != 0;
        TagAttribute* a = &c->attrs[c->attrCount];
        if (stored) a->name = poolAppend(c, name, static_cast<uint32_t>(std::strlen(name)));

        if (isWhiteSpace(t)) t = skipSpace(c);
        if (t != '=') {
            if (stored) {
                a->value = kEmpty;
                ++c->attrCount;
            }
            if (t == kEnd || t == '>') return;
            pushBack(c, 1);
            continue;
        }

        // The value, and last: the byte after it.
        const int v = skipSpace(c);
        if (v == kEnd || v == '>') {
            if (stored) {
                a->value = kEmpty;
                ++c->attrCount;
            }
            return;
        }
        int last;
        if (v == '"' || v == '\'') {
            const int n = skipSpace(c);
            value[0] = 0;
            last = n;
            if (n != kEnd && n != v) {
                value[0] = valueByte(c, n);
                last = readQuotedDecoded(c, v, value + 1, kValueMax - 1);
                // The byte after the closing quote is read: a stray quote
                // there («HREF="x"">») goes with the value.
                if (last == v) last = readChar(c);
            }
        } else {
            value[0] = valueByte(c, v);
            last = readTokenDecoded(c, ">", value + 1, kValueMax - 1);
        }
        uint32_t len = static_cast<uint32_t>(std::strlen(value));
        while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t')) --len;
        if (stored) {
            a->value = poolAppend(c, value, len);
            ++c->attrCount;
        }
        if (last == kEnd || last == '>') return;
    }
}

int32_t attributeCodeAt(const ParseContext* c, int32_t i) { return lookupAttribute(c->attrs[i].name); }

const char* attributeValue(const ParseContext* c, int32_t code) {
    for (int32_t i = 0; i < c->attrCount; ++i)
        if (lookupAttribute(c->attrs[i].name) == code) return c->attrs[i].value;
    return nullptr;
}

int32_t alignmentValue(const ParseContext* c) { return alignmentKeyword(attributeValue(c, AttrAlign)); }

}  // namespace norvo
