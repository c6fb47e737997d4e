/*
 * Turns the bytes after a "<" into one CurrentTag. readTag pulls them from the CharSource through
 * the token readers into two stack buffers and copies each finished name and value into the pool,
 * so an attribute's pointers lead either into that pool or to a shared empty string. The look-up
 * functions then search this list by attribute code, working the code out from the name again on
 * every call. Each readTag starts the pool afresh, so strings taken from one tag hold only until
 * the next tag is read into the same CurrentTag.
 */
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
const char* poolAppend(CurrentTag* tag, const char* s, uint32_t n) {
    // poolUsed never passes the pool size, because a copy takes at most room bytes with its zero;
    // the subtraction cannot wrap. With 10 bytes of room, a 20-byte string keeps 9 and its zero
    // takes the tenth.
    const uint32_t room = kAttributePoolSize - static_cast<uint32_t>(tag->poolUsed);
    if (room == 0) return kEmpty;
    if (n > room - 1) n = room - 1;
    char* at = tag->pool + tag->poolUsed;
    std::memcpy(at, s, n);
    at[n] = 0;
    tag->poolUsed += static_cast<int32_t>(n + 1);
    return at;
}

// Reads the comment text after "<!--" and its white space.
void readComment(CharSource* in, CurrentTag* tag) {
    uint32_t n = 0, dashes = 0;
    for (;;) {
        const int ch = readChar(in);
        if (ch == kEnd) break;
        // Tested before the count is updated, since the ">" itself would reset it. The closing
        // dashes are already stored by then: "<!-- hi -->" gives the text "hi --".
        if (ch == '>' && dashes >= 2) break;
        dashes = ch == '-' ? dashes + 1 : 0;
        if (n < kCommentMax) tag->pool[n++] = static_cast<char>(ch);
    }
    tag->pool[n] = 0;
    tag->poolUsed = static_cast<int32_t>(n + 1);
    tag->attrs[0] = {kEmpty, tag->pool};
    tag->attrCount = 1;
}

// The first byte of a value, decoded when it begins a reference.
inline char valueByte(CharSource* in, int ch) {
    return static_cast<char>(ch == '&' ? decodeReference(in) : ch);
}

}  // namespace

void readTag(CharSource* in, CurrentTag* tag) {
    tag->attrCount = 0;
    tag->poolUsed = 0;
    tag->tagName[0] = 0;
    int ch = skipSpace(in);
    if (ch == kEnd || ch == '>') return;
    tag->tagName[0] = static_cast<char>(ch);
    // The first byte is already in place and the reader adds a zero, hence two less than the array
    // size.
    int t = readToken(in, ">", tag->tagName + 1, kTagNameSize - 2);
    if (t == kEnd || t == '>') return;
    if (std::strcmp(tag->tagName, "!--") == 0) {
        readComment(in, tag);
        return;
    }

    char name[kNameMax + 1];
    char value[kValueMax + 1];
    for (;;) {
        ch = skipSpace(in);
        if (ch == kEnd || ch == '>') return;

        // The name, and t: the byte after it.
        if (ch == '"' || ch == '\'') {
            const int n = skipSpace(in);
            name[0] = 0;
            t = n;
            if (n != kEnd && n != ch) {
                name[0] = static_cast<char>(n);
                t = readQuoted(in, ch, name + 1, kNameMax - 1);
                // Steps past the closing quote, so that t means the same as after an unquoted
                // name.
                if (t == ch) t = readChar(in);
            }
        } else {
            name[0] = static_cast<char>(ch);
            t = readToken(in, "=>", name + 1, kNameMax - 1);
        }
        const int stored = tag->attrCount < static_cast<int32_t>(kMaxAttributes) && name[0] != 0;
        // With the list full this points past the last usable entry; it is used only when stored
        // is set.
        TagAttribute* a = &tag->attrs[tag->attrCount];
        if (stored) a->name = poolAppend(tag, name, static_cast<uint32_t>(std::strlen(name)));

        if (isWhiteSpace(t)) t = skipSpace(in);
        if (t != '=') {
            if (stored) {
                a->value = kEmpty;
                ++tag->attrCount;
            }
            if (t == kEnd || t == '>') return;
            // t is the first byte of the next attribute, as the S of SIZE in "NOSHADE SIZE=2"; the
            // top of the loop must read it again.
            pushBack(in, 1);
            continue;
        }

        // The value, and last: the byte after it.
        const int v = skipSpace(in);
        if (v == kEnd || v == '>') {
            if (stored) {
                a->value = kEmpty;
                ++tag->attrCount;
            }
            return;
        }
        int last;
        if (v == '"' || v == '\'') {
            const int n = skipSpace(in);
            value[0] = 0;
            last = n;
            if (n != kEnd && n != v) {
                value[0] = valueByte(in, n);
                last = readQuotedDecoded(in, v, value + 1, kValueMax - 1);
                // The byte after the closing quote is read: a stray quote
                // there («HREF="x"">») goes with the value.
                if (last == v) last = readChar(in);
            }
        } else {
            value[0] = valueByte(in, v);
            // Only ">" and white space stop here, so "HREF=a?x=1" keeps its second "=".
            last = readTokenDecoded(in, ">", value + 1, kValueMax - 1);
        }
        uint32_t len = static_cast<uint32_t>(std::strlen(value));
        while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t')) --len;
        if (stored) {
            a->value = poolAppend(tag, value, len);
            ++tag->attrCount;
        }
        if (last == kEnd || last == '>') return;
    }
}

int32_t attributeCodeAt(const CurrentTag* tag, int32_t i) { return lookupAttribute(tag->attrs[i].name); }

const char* attributeValue(const CurrentTag* tag, int32_t code) {
    // With a repeated attribute the first one wins.
    for (int32_t i = 0; i < tag->attrCount; ++i)
        if (lookupAttribute(tag->attrs[i].name) == code) return tag->attrs[i].value;
    return nullptr;
}

int32_t alignmentValue(const CurrentTag* tag) { return alignmentKeyword(attributeValue(tag, AttrAlign)); }

}  // namespace norvo
