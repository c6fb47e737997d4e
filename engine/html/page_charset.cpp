// The character set of a page: the byte order mark, a META declaration, an
// XML declaration.
//
// REFERENCES: the HTML standard's encoding sniffing (a META charset, or an
// http-equiv Content-Type META whose content names a charset, within the
// first 1024 bytes); XML 1.0 section 4.3.3 (the encoding declaration).

#include "engine/html/page_charset.h"

#include <cstring>

#include "engine/core/ascii.h"
#include "engine/html/char_source.h"
#include "engine/html/element_tables.h"
#include "engine/html/tag_reader.h"

namespace norvo {

namespace {

constexpr uint32_t kDeclarationWindow = 1024;  // bytes of the page that may declare it

// The value of the current tag's attribute named name (folded), or null.
const char* attributeNamed(const CurrentTag* tag, const char* name) {
    for (int32_t i = 0; i < tag->attrCount; ++i)
        if (namesEqual(tag->attrs[i].name, name)) return tag->attrs[i].value;
    return nullptr;
}

// Whether p begins with word (small letters) without regard to case.
bool startsWithFolded(const char* p, const char* word) {
    for (; *word != 0; ++p, ++word)
        if (foldCase(*p) != *word) return false;
    return true;
}

bool valueIsUtf8(const char* value) {
    return value != nullptr && namesUtf8(value, value + std::strlen(value));
}

// The charset a META content value names: after the first "charset" that
// is followed, white space aside, by "=", a quoted or bare value.
bool contentNamesUtf8(const char* content) {
    for (const char* p = content; *p != 0; ++p) {
        if (!startsWithFolded(p, "charset")) continue;
        const char* q = p + 7;
        while (isWhiteSpace(*q)) ++q;
        if (*q != '=') continue;
        ++q;
        while (isWhiteSpace(*q)) ++q;
        const char quote = (*q == '"' || *q == '\'') ? *q++ : 0;
        const char* end = q;
        while (*end != 0 && (quote != 0 ? *end != quote : (*end != ';' && !isWhiteSpace(*end)))) ++end;
        return namesUtf8(q, end);
    }
    return false;
}

// Whether the META tag just read declares UTF-8.
bool metaDeclaresUtf8(const CurrentTag* tag) {
    if (valueIsUtf8(attributeNamed(tag, "charset"))) return true;
    const char* equiv = attributeNamed(tag, "http-equiv");
    const char* content = attributeNamed(tag, "content");
    return equiv != nullptr && content != nullptr && namesEqual(equiv, "content-type") &&
           contentNamesUtf8(content);
}

// Looks for a declaration of UTF-8 in what the source holds.
bool declaresUtf8(CharSource* in, CurrentTag* tag) {
    bool first = true;
    for (;;) {
        const int ch = skipSpace(in);
        if (ch == kEnd) return false;
        if (ch != '<') {
            first = false;
            continue;
        }
        readTag(in, tag);
        if (first && namesEqual(tag->tagName, "?xml") && valueIsUtf8(attributeNamed(tag, "encoding")))
            return true;
        first = false;
        const ElementLookup e = lookupElement(tag->tagName);
        if (e.code == ElemMeta && !e.isEnd && metaDeclaresUtf8(tag)) return true;
    }
}

}  // namespace

bool namesUtf8(const char* value, const char* end) {
    while (value < end && isWhiteSpace(*value)) ++value;
    while (end > value && isWhiteSpace(end[-1])) --end;
    const uint32_t length = static_cast<uint32_t>(end - value);
    char word[6];
    if (length != 4 && length != 5) return false;
    std::memcpy(word, value, length);
    word[length] = 0;
    return namesEqual(word, "utf-8") || namesEqual(word, "utf8");
}

void choosePageCharset(CharSource* in, CurrentTag* tag, bool declaredUtf8) {
    const uint32_t size = in->sourceSize;
    const uint32_t window = size < kDeclarationWindow ? size : kDeclarationWindow;
    in->sourceSize = window;

    // The look reads the page's first block, and only it, as the parse would
    // have (the progress hook is asked for it once, as then).
    const bool mark = readChar(in) == 0xEF && readChar(in) == 0xBB && readChar(in) == 0xBF;
    if (!mark) restartAt(in, 0);
    in->utf8 = declaredUtf8 || mark || declaresUtf8(in, tag);

    const uint32_t skip = in->utf8 && mark ? 3 : 0;
    // A read that failed, or a cancel, ended the page where it happened.
    const bool blockRead = in->sourceSize == window;
    if (blockRead) in->sourceSize = size;
    if (!blockRead || in->canceled != 0) {
        in->fileOffset = 0;
        in->pos = 0;
        in->fill = 0;
        return;
    }
    // The block still holds the first window bytes: the parse goes on in it.
    in->fileOffset = 0;
    in->fill = static_cast<int32_t>(window);
    in->pos = static_cast<int32_t>(skip < window ? skip : window);
    in->stringSource = nullptr;
}

}  // namespace norvo
