#include "engine/html/element_tables.h"

namespace norvo {

// Element names in code order (ascending under compareNames).
const char* const kElementNames[kElementCount] = {
    "A",          "ADDRESS",  "APPLET", "AREA",    "B",      "BASE",     "BASEFONT", "BIG",       "BLINK",
    "BLOCKQUOTE", "BODY",     "BR",     "CAPTION", "CENTER", "CITE",     "CODE",     "DD",        "DIR",
    "DIV",        "DL",       "DT",     "EM",      "EMBED",  "FONT",     "FORM",     "FRAME",     "FRAMESET",
    "H1",         "H2",       "H3",     "H4",      "H5",     "H6",       "HEAD",     "HR",        "HTML",
    "I",          "ILAYER",   "IMAGE",  "IMG",     "INPUT",  "ISINDEX",  "KBD",      "KEYGEN",    "LAYER",
    "LI",         "LINK",     "MAP",    "MENU",    "META",   "MULTICOL", "NOBR",     "NOEMBED",   "NOFRAMES",
    "NOLAYER",    "NOSCRIPT", "OBJECT", "OL",      "OPTION", "P",        "PARAM",    "PLAINTEXT", "PRE",
    "S",          "SCRIPT",   "SELECT", "SERVER",  "SMALL",  "SPACER",   "SPAN",     "STRIKE",    "STRONG",
    "STYLE",      "SUB",      "SUP",    "TABLE",   "TD",     "TEXTAREA", "TH",       "TITLE",     "TR",
    "TT",         "U",        "UL",     "VAR",     "WBR",    "X-NORVO",  "XMP",
};

// Attribute names in code order (ascending under compareNames).
const char* const kAttributeNames[kAttributeCount] = {
    "ALIGN",  "ALT",    "BORDER",  "CELLPADDING", "CELLSPACING", "COLS",  "COLSPAN", "COORDS",
    "FACE",   "HEIGHT", "HREF",    "HSPACE",      "HTML",        "NAME",  "NOHREF",  "NOSHADE",
    "NOWRAP", "ORDER",  "ROWSPAN", "SHAPE",       "SIZE",        "SRC",   "START",   "TYPE",
    "USEMAP", "VALIGN", "VALUE",   "VSPACE",      "WEIGHT",      "WIDTH", "WRAP",
};

namespace {

inline uint8_t fold(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

inline int isWhite(uint8_t c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// Bisects names[0 .. count-1] for name; its index, or -1.
int32_t bisect(const char* const* names, int32_t count, const char* name) {
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int order = compareNames(name, names[middle]);
        if (order == 0) return middle;
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return -1;
}

}  // namespace

int compareNames(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const uint8_t*>(a);
    const auto* q = reinterpret_cast<const uint8_t*>(b);
    for (;; ++p, ++q) {
        const uint8_t x = fold(*p), y = fold(*q);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

ElementLookup lookupElement(const char* tagName) {
    ElementLookup r{ElemNone, 0};
    if (tagName[0] == '/') {
        r.isEnd = 1;
        ++tagName;
    } else if (tagName[0] == '!' && tagName[1] == '-' && tagName[2] == '-' && tagName[3] == 0) {
        r.code = ElemComment;
        return r;
    }
    r.code = bisect(kElementNames, kElementCount, tagName);
    return r;
}

int32_t lookupAttribute(const char* name) { return bisect(kAttributeNames, kAttributeCount, name); }

int32_t listTypeValue(const char* text) {
    char head[8];
    uint32_t n = 0;
    while (n < 7 && text[n] != 0) {
        head[n] = text[n];
        ++n;
    }
    head[n] = 0;
    if (n == 1) {
        switch (head[0]) {
            case '1':
                return 7;
            case 'A':
                return 3;
            case 'a':
                return 4;
            case 'I':
                return 5;
            case 'i':
                return 6;
            default:
                return -1;
        }
    }
    if (namesEqual(head, "DISC")) return 0;
    if (namesEqual(head, "CIRCLE")) return 1;
    if (namesEqual(head, "SQUARE")) return 2;
    return -1;
}

int32_t integerValue(const char* text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (isWhite(*p)) ++p;
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= INT32_MAX) v = v * 10 + (*p - '0');  // beyond the range the value only clamps
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t alignmentKeyword(const char* value) {
    if (value == nullptr) return -1;
    if (namesEqual(value, "LEFT")) return 0;
    if (namesEqual(value, "CENTER")) return 1;
    if (namesEqual(value, "RIGHT")) return 2;
    return -1;
}

}  // namespace norvo
