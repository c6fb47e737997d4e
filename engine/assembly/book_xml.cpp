/*
 * Scans XML in place, one token per call, and gathers cleaned text from the tokens. A text token
 * points into the caller's buffer, while names and decoded attribute values are copied into the
 * scanner and last only until a later tag replaces them. The caller runs startXml, then nextXml
 * until Done, and asks about names and attributes in between. Text takes a second path: appendText
 * decodes references and feeds the bytes through a UTF-8 decoder into a TextCollector, whose state
 * carries over from token to token, so text split by tags or comments joins correctly.
 */
#include "engine/assembly/book_xml.h"

#include <cstring>

#include "engine/core/cp1252.h"

namespace norvo {

namespace {

bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNameByte(uint8_t c) { return !isSpace(c) && c != '>' && c != '/' && c != '=' && c != '<'; }

// The first place at or after p where needle begins, or end.
const uint8_t* findText(const uint8_t* p, const uint8_t* end, const char* needle) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(needle));
    for (; p + n <= end; ++p)
        if (std::memcmp(p, needle, n) == 0) return p;
    return end;
}

// Decodes the reference at p ("&" ... ";") into UTF-8 bytes. Returns the
// bytes consumed (0: not a reference, the "&" stands for itself).
uint32_t decodeReference(const uint8_t* p, const uint8_t* end, uint8_t out[4], uint32_t* outLength) {
    // The search for the semicolon is bounded, so a lone "&" in long text costs a few steps only.
    // At most 12 bytes can stand between the two.
    const uint8_t* semi = p + 1;
    while (semi < end && semi - p <= 12 && *semi != ';') ++semi;
    if (semi >= end || *semi != ';') return 0;
    const uint8_t* name = p + 1;
    const uint32_t n = static_cast<uint32_t>(semi - name);
    static const struct {
        const char* name;
        uint8_t byte;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& k : kNamed)
        if (std::strlen(k.name) == n && std::memcmp(k.name, name, n) == 0) {
            out[0] = k.byte;
            *outLength = 1;
            // The two extra bytes are "&" and ";": for "&amp;" n is 3 and 5 bytes are consumed.
            return n + 2;
        }
    if (n < 2 || name[0] != '#') return 0;
    uint32_t cp = 0, digits = 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    for (const uint8_t* d = name + (hex ? 2 : 1); d < semi; ++d, ++digits) {
        uint32_t v;
        if (*d >= '0' && *d <= '9')
            v = *d - '0';
        else if (hex && (*d | 0x20) >= 'a' && (*d | 0x20) <= 'f')
            v = (*d | 0x20) - 'a' + 10;
        else
            return 0;
        cp = cp * (hex ? 16 : 10) + v;
        // Checked after every digit, so cp cannot overflow however many digits follow.
        if (cp > 0x10FFFF) return 0;
    }
    // Zero and the surrogates are not taken as characters; such a reference stays as literal text.
    if (digits == 0 || cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    *outLength = encodeUtf8(cp, out);
    return n + 2;
}

// Copies a tag or attribute name without its prefix.
void copyLocalName(const uint8_t* from, const uint8_t* to, char* out, uint32_t capacity) {
    for (const uint8_t* p = from; p < to; ++p)
        if (*p == ':') from = p + 1;
    // from now stands after the last colon, so "epub:type" gives "type". A name too long for the
    // buffer is cut, leaving room for the NUL.
    uint32_t n = 0;
    for (; from < to && n + 1 < capacity; ++from) out[n++] = static_cast<char>(*from);
    out[n] = 0;
}

// Reads the attributes of the tag whose name ended at p, up to ">" or "/>".
void readAttributes(XmlScanner* x, const uint8_t* p, const uint8_t* close) {
    uint32_t used = 0;
    x->attributeCount = 0;
    while (p < close) {
        while (p < close && (isSpace(*p) || *p == '/')) ++p;
        const uint8_t* nameStart = p;
        while (p < close && isNameByte(*p)) ++p;
        if (p == nameStart) {
            // A stray byte such as "=" begins no name; stepping over it keeps the loop moving.
            ++p;
            continue;
        }
        const uint8_t* nameEnd = p;
        while (p < close && isSpace(*p)) ++p;
        // A name without a value is dropped, and scanning resumes at the byte that ended the
        // search.
        if (p >= close || *p != '=') continue;
        ++p;
        while (p < close && isSpace(*p)) ++p;
        // Unquoted values are not read. In "a=b c='d'" the b is then taken for a name without a
        // value, and only c is stored.
        if (p >= close || (*p != '"' && *p != '\'')) continue;
        const uint8_t quote = *p++;
        const uint8_t* valueStart = p;
        while (p < close && *p != quote) ++p;
        const uint8_t* valueEnd = p;
        if (p < close) ++p;
        // An attribute that does not fit is left out after its value has been passed over, so
        // scanning goes on behind it. The test makes sure that a name of full length still fits
        // the pool.
        if (x->attributeCount == kXmlMaxAttributes || used + kXmlNameCapacity + 1 >= kXmlAttributePool)
            continue;
        const uint32_t i = x->attributeCount++;
        x->attributeName[i] = static_cast<uint16_t>(used);
        copyLocalName(nameStart, nameEnd, x->pool + used, kXmlNameCapacity);
        used += static_cast<uint32_t>(std::strlen(x->pool + used)) + 1;
        x->attributeValue[i] = static_cast<uint16_t>(used);
        // Each step may write 4 bytes and a NUL must follow, hence the margin of 5. A longer value
        // is cut between characters of a reference, never inside one.
        for (const uint8_t* v = valueStart; v < valueEnd && used + 5 < kXmlAttributePool;) {
            uint8_t bytes[4];
            uint32_t count = 0;
            const uint32_t taken = *v == '&' ? decodeReference(v, valueEnd, bytes, &count) : 0;
            if (taken == 0) {
                x->pool[used++] = static_cast<char>(*v++);
            } else {
                std::memcpy(x->pool + used, bytes, count);
                used += count;
                v += taken;
            }
        }
        x->pool[used++] = 0;
    }
}

}  // namespace

void startXml(XmlScanner* x, const uint8_t* bytes, uint32_t size) {
    x->at = bytes;
    x->end = bytes + size;
    x->token = XmlToken::Done;
    x->selfClosing = false;
    x->cdata = false;
    x->name[0] = 0;
    x->text = nullptr;
    x->textLength = 0;
    x->attributeCount = 0;
}

// Comments and declarations are skipped inside the loop, so each return is a tag, a text run or
// Done. The tests for comments and CDATA must come before the one for "<!", which would match
// both.
XmlToken nextXml(XmlScanner* x) {
    const uint8_t* p = x->at;
    const uint8_t* end = x->end;
    x->attributeCount = 0;
    x->selfClosing = false;
    x->cdata = false;
    while (p < end) {
        if (*p != '<') {
            const uint8_t* lt =
                static_cast<const uint8_t*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
            if (lt == nullptr) lt = end;
            x->text = p;
            x->textLength = static_cast<uint32_t>(lt - p);
            x->at = lt;
            return x->token = XmlToken::Text;
        }
        if (end - p >= 4 && std::memcmp(p, "<!--", 4) == 0) {
            const uint8_t* close = findText(p + 4, end, "-->");
            // findText returns end when nothing matches, so an unterminated comment takes the rest
            // of the document.
            p = close == end ? end : close + 3;
            continue;
        }
        if (end - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
            const uint8_t* close = findText(p + 9, end, "]]>");
            x->text = p + 9;
            x->textLength = static_cast<uint32_t>(close - (p + 9));
            x->cdata = true;
            // An unterminated CDATA section gives the rest of the buffer as text, and the next
            // call returns Done.
            x->at = close == end ? end : close + 3;
            return x->token = XmlToken::Text;
        }
        if (end - p >= 2 && (p[1] == '?' || p[1] == '!')) {
            // A declaration, possibly with an internal subset in brackets.
            int depth = 0;
            const uint8_t* q = p + 2;
            for (; q < end; ++q) {
                if (*q == '[') ++depth;
                if (*q == ']') --depth;
                // A ">" inside the brackets does not count: in "<!DOCTYPE a [<!ENTITY b 'c'>]>"
                // only the last one ends the declaration.
                if (*q == '>' && depth <= 0) break;
            }
            p = q < end ? q + 1 : end;
            continue;
        }
        // A tag: the first ">" outside quotes closes it.
        const uint8_t* q = p + 1;
        uint8_t quote = 0;
        for (; q < end; ++q) {
            if (quote != 0) {
                // Only the same kind of quote closes a value, so "<a b='x>y'>" ends at its second
                // ">".
                if (*q == quote) quote = 0;
            } else if (*q == '"' || *q == '\'') {
                quote = *q;
            } else if (*q == '>') {
                break;
            }
        }
        if (q >= end) break;
        const bool isEnd = p[1] == '/';
        const uint8_t* nameStart = p + (isEnd ? 2 : 1);
        const uint8_t* nameEnd = nameStart;
        while (nameEnd < q && isNameByte(*nameEnd)) ++nameEnd;
        copyLocalName(nameStart, nameEnd, x->name, kXmlNameCapacity);
        // q[-1] is the byte before ">", and the length test keeps "<>" from looking at the "<"
        // itself.
        x->selfClosing = !isEnd && q > p + 1 && q[-1] == '/';
        if (!isEnd) readAttributes(x, nameEnd, q);
        x->at = q + 1;
        return x->token = isEnd ? XmlToken::End : XmlToken::Start;
    }
    x->at = end;
    return x->token = XmlToken::Done;
}

const char* xmlAttribute(const XmlScanner* x, const char* localName) {
    // When a tag repeats an attribute, the first one stored wins.
    for (uint32_t i = 0; i < x->attributeCount; ++i)
        if (std::strcmp(x->pool + x->attributeName[i], localName) == 0) return x->pool + x->attributeValue[i];
    return nullptr;
}

// A text token leaves the name of the last tag in place, so callers must look at the token kind
// first.
bool isTag(const XmlScanner* x, const char* localName) { return std::strcmp(x->name, localName) == 0; }

bool hasWord(const char* value, const char* word) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(word));
    for (const char* p = value; *p != 0;) {
        while (*p != 0 && isSpace(static_cast<uint8_t>(*p))) ++p;
        const char* start = p;
        while (*p != 0 && !isSpace(static_cast<uint8_t>(*p))) ++p;
        // Whole words are compared: "nav" is found in "cover nav" but not in "navigation".
        if (static_cast<uint32_t>(p - start) == n && std::memcmp(start, word, n) == 0) return true;
    }
    return false;
}

void startText(TextCollector* t, char* out, uint32_t capacity) {
    t->out = out;
    t->capacity = capacity;
    t->length = 0;
    t->pendingSpace = false;
    t->utf8 = Utf8Decoder{};
    if (capacity > 0) out[0] = 0;
}

namespace {

void putDocumentBytes(TextCollector* t, const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        if (isSpace(c) || c == 0x0B || c == 0x0C) {
            // A space is only noted here and written when a visible byte follows, which trims both
            // ends: " A  B " becomes "A B".
            if (t->length > 0) t->pendingSpace = true;
            continue;
        }
        if (t->pendingSpace) {
            if (t->length + 1 < t->capacity) t->out[t->length++] = ' ';
            t->pendingSpace = false;
        }
        if (t->length + 1 < t->capacity) t->out[t->length++] = static_cast<char>(c);
    }
    if (t->capacity > 0) t->out[t->length] = 0;
}

void feedBytes(TextCollector* t, const uint8_t* bytes, uint32_t n) {
    // The decoder holds an unfinished sequence between calls, so a character split over two tokens
    // still comes out whole.
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t out[kUtf8FeedCapacity];
        const uint32_t made = feedUtf8(&t->utf8, bytes[i], out);
        putDocumentBytes(t, out, made);
    }
}

}  // namespace

void appendText(TextCollector* t, const XmlScanner* x) {
    const uint8_t* p = x->text;
    const uint8_t* end = p + x->textLength;
    while (p < end) {
        uint8_t bytes[4];
        uint32_t count = 0;
        const uint32_t taken = !x->cdata && *p == '&' ? decodeReference(p, end, bytes, &count) : 0;
        if (taken == 0) {
            feedBytes(t, p++, 1);
        } else {
            feedBytes(t, bytes, count);
            p += taken;
        }
    }
}

void finishText(TextCollector* t) {
    uint8_t out[1];
    // The call also matters when the decoder has nothing left, as it writes the closing NUL again.
    putDocumentBytes(t, out, finishUtf8(&t->utf8, out));
}

}  // namespace norvo
