/*
 * Turns tag names, attribute names and attribute value texts into small numbers, and gives the
 * dispatcher one rule per element. A name is found by bisection, and its index is the code that
 * elementRule later uses to pick the rule, so the name table, the enumerators in the header and
 * the rule table must list the elements in the same order. Lookups and keyword tests share
 * compareNames, so they agree on letter case. The tables are constant and the functions keep no
 * state, so calls may come in any order.
 */
#include "engine/html/element_tables.h"

#include "engine/core/ascii.h"
#include "engine/html/style_stack.h"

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

// Bisects names[0 .. count-1] for name; its index, or -1.
int32_t bisect(const char* const* names, int32_t count, const char* name) {
    // A name that is in the table lies within low .. high at each step. For "br" among the 88
    // elements the probes are 43 (KEYGEN), 21 (EM), 10 (BODY), 15 (CODE), 12 (CAPTION) and 11
    // (BR). The search is only right while the table is sorted under compareNames; a misplaced
    // name can become impossible to find.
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
    // The same value as ElemNone and AttrNone, so the lookups pass it on unchanged. An empty name
    // also ends here, as it sorts before every entry.
    return -1;
}

}  // namespace

int compareNames(const char* a, const char* b) {
    // Plain char may be signed; read as unsigned, a byte above 127 sorts after the ASCII letters
    // on every platform, as the order of the tables expects.
    const auto* p = reinterpret_cast<const uint8_t*>(a);
    const auto* q = reinterpret_cast<const uint8_t*>(b);
    for (;; ++p, ++q) {
        const int x = foldCase(static_cast<int>(*p)), y = foldCase(static_cast<int>(*q));
        // A proper prefix is settled here too: "EM" against "EMBED" differs at the third byte, 0
        // against "b", and gives -1. The loop therefore never runs past the shorter name's NUL.
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

ElementLookup lookupElement(const char* tagName) {
    ElementLookup r{ElemNone, 0};
    // The slash is taken off before the search because the table holds bare names: "/td" gives
    // isEnd 1 and code 76, the same code as "td".
    if (tagName[0] == '/') {
        // Set before the name is known, so a lone "/" or an unknown end tag returns ElemNone with
        // isEnd 1.
        r.isEnd = 1;
        ++tagName;
    } else if (tagName[0] == '!' && tagName[1] == '-' && tagName[2] == '-' && tagName[3] == 0) {
        // The comment has no entry in the name table and its code 89 lies past the end, so it must
        // be returned before the bisection, which would answer -1.
        r.code = ElemComment;
        return r;
    }
    r.code = bisect(kElementNames, kElementCount, tagName);
    return r;
}

// The index is the AttributeCode itself, for example 10 for "href", so a new name needs its
// enumerator at the same position.
int32_t lookupAttribute(const char* name) { return bisect(kAttributeNames, kAttributeCount, name); }

int32_t listTypeValue(const char* text) {
    char head[8];
    // Seven characters leave the last byte of head for the NUL. They are also one more than the
    // longest keyword, so "SQUARED" stays different from "SQUARE" instead of being cut down to it.
    const uint32_t n = copyBounded(head, text, 7);
    if (n == 1) {
        // Letter case carries meaning here, "A" and "a" being different numberings, so the folding
        // comparison cannot be used. No keyword has one character, so any other single character
        // is refused at once.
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
    // An empty text also comes this far, matches none of the three keywords and gives -1.
    if (namesEqual(head, "DISC")) return 0;
    if (namesEqual(head, "CIRCLE")) return 1;
    if (namesEqual(head, "SQUARE")) return 2;
    return -1;
}

int32_t integerValue(const char* text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (isWhiteSpace(*p)) ++p;
    int negative = 0;
    // Steps over one sign and remembers whether it was a minus. A second sign is not a digit, so
    // "--5" gives 0.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Held in 64 bits so that one digit past the 32-bit range still fits. A digit is added only
    // while v is at most 2147483647, so v never exceeds 21474836479; further digits are stepped
    // over without changing it.
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= INT32_MAX) v = v * 10 + (*p - '0');  // beyond the range the value only clamps
    // The sign is applied before clamping because the negative range reaches one further:
    // "-2147483648" collects 2147483648, which is too large as a positive value but exact once
    // negated. "9999999999" ends up as INT32_MAX.
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t alignmentKeyword(const char* value) {
    // compareNames reads through both pointers, so null has to be answered first. A missing value
    // thus gives the same -1 as an unknown word such as "JUSTIFY".
    if (value == nullptr) return -1;
    if (namesEqual(value, "LEFT")) return 0;
    if (namesEqual(value, "CENTER")) return 1;
    if (namesEqual(value, "RIGHT")) return 2;
    return -1;
}

namespace {

using A = ElementAction;
using B = BreakRule;

// Serves both the known elements without an effect and, through elementRule, the codes that have
// no table entry.
constexpr ElementRule kIgnored = {A::None, kNoStyle, B::None, B::None};

// One break rule is used for both the start and the end tag; an element that needs two different
// ones cannot be built with this helper.
constexpr ElementRule style(StyleCode code, BreakRule both = B::None) {
    return {A::Style, static_cast<int8_t>(code), both, both};
}
// The two breaks are separate, so DD and DT can ask for a line at their start tag only, while DIV
// and DL ask at both tags.
constexpr ElementRule handler(BreakRule atStart = B::None, BreakRule atEnd = B::None) {
    return {A::Handler, kNoStyle, atStart, atEnd};
}
constexpr ElementRule skipped() { return {A::SkipContent, kNoStyle, B::None, B::None}; }
constexpr ElementRule list(StyleCode code) { return {A::List, static_cast<int8_t>(code), B::None, B::None}; }
// level runs from 1 to 6 and is added to kStyleH1, so heading(3) carries kStyleH1 + 2. This
// depends on the heading styles having consecutive codes in StyleCode.
constexpr ElementRule heading(int32_t level) {
    return {A::Heading, static_cast<int8_t>(kStyleH1 + level - 1), B::Paragraph, B::ParagraphAfter};
}

// The rule of every element, in code order.
constexpr ElementRule kElementRules[] = {
    handler(),                                                      // A
    style(kStyleAddress, B::LineOnce),                              // ADDRESS
    skipped(),                                                      // APPLET
    kIgnored,                                                       // AREA
    style(kStyleBold),                                              // B
    handler(),                                                      // BASE
    handler(),                                                      // BASEFONT
    style(kStyleBig),                                               // BIG
    style(kStyleBlink),                                             // BLINK
    style(kStyleBlockquote, B::ParagraphAfter),                     // BLOCKQUOTE
    handler(),                                                      // BODY
    handler(),                                                      // BR
    kIgnored,                                                       // CAPTION
    style(kStyleCenter, B::LineOnce),                               // CENTER
    style(kStyleCite),                                              // CITE
    style(kStyleCode),                                              // CODE
    handler(B::LineOnce),                                           // DD
    list(kStyleDir),                                                // DIR
    handler(B::LineOnce, B::LineOnce),                              // DIV
    handler(B::LineOnce, B::LineOnce),                              // DL
    handler(B::LineOnce),                                           // DT
    style(kStyleEm),                                                // EM
    kIgnored,                                                       // EMBED
    handler(),                                                      // FONT
    kIgnored,                                                       // FORM
    kIgnored,                                                       // FRAME
    handler(),                                                      // FRAMESET
    heading(1),                                                     // H1
    heading(2),                                                     // H2
    heading(3),                                                     // H3
    heading(4),                                                     // H4
    heading(5),                                                     // H5
    heading(6),                                                     // H6
    handler(),                                                      // HEAD
    handler(),                                                      // HR
    kIgnored,                                                       // HTML
    style(kStyleItalic),                                            // I
    kIgnored,                                                       // ILAYER
    handler(),                                                      // IMAGE
    handler(),                                                      // IMG
    kIgnored,                                                       // INPUT
    kIgnored,                                                       // ISINDEX
    style(kStyleKbd),                                               // KBD
    kIgnored,                                                       // KEYGEN
    kIgnored,                                                       // LAYER
    handler(B::Line, B::Line),                                      // LI
    kIgnored,                                                       // LINK
    kIgnored,                                                       // MAP
    list(kStyleMenu),                                               // MENU
    kIgnored,                                                       // META
    kIgnored,                                                       // MULTICOL
    kIgnored,                                                       // NOBR
    kIgnored,                                                       // NOEMBED
    skipped(),                                                      // NOFRAMES
    kIgnored,                                                       // NOLAYER
    kIgnored,                                                       // NOSCRIPT
    kIgnored,                                                       // OBJECT
    list(kStyleOrderedList),                                        // OL
    kIgnored,                                                       // OPTION
    handler(B::ParagraphAfter, B::ParagraphAfter),                  // P
    kIgnored,                                                       // PARAM
    handler(),                                                      // PLAINTEXT
    {A::Preformatted, kStylePre, B::Paragraph, B::ParagraphAfter},  // PRE
    style(kStyleS),                                                 // S
    skipped(),                                                      // SCRIPT
    kIgnored,                                                       // SELECT
    skipped(),                                                      // SERVER
    style(kStyleSmall),                                             // SMALL
    kIgnored,                                                       // SPACER
    kIgnored,                                                       // SPAN
    style(kStyleStrike),                                            // STRIKE
    style(kStyleStrong),                                            // STRONG
    skipped(),                                                      // STYLE
    style(kStyleSub),                                               // SUB
    style(kStyleSup),                                               // SUP
    handler(),                                                      // TABLE
    handler(),                                                      // TD
    kIgnored,                                                       // TEXTAREA
    handler(),                                                      // TH
    handler(),                                                      // TITLE
    handler(),                                                      // TR
    style(kStyleTt),                                                // TT
    style(kStyleUnderline),                                         // U
    list(kStyleUnorderedList),                                      // UL
    style(kStyleVar),                                               // VAR
    kIgnored,                                                       // WBR
    handler(),                                                      // X-NORVO
    handler(),                                                      // XMP
};
// The array is declared without a size so that this check can count its entries. It catches a
// missing or extra rule but not two rules in the wrong order; that rests on keeping the rows in
// step with kElementNames.
static_assert(sizeof kElementRules / sizeof kElementRules[0] == kElementCount, "one rule per element");

}  // namespace

const ElementRule& elementRule(int32_t code) {
    // Static because a reference to it is returned; the other results refer to constants at
    // namespace scope, so every returned rule stays valid for the whole run.
    static constexpr ElementRule kComment = {A::Handler, kNoStyle, B::None, B::None};
    // Must come before the range check: ElemComment is 89 and the table ends at 87, so the comment
    // would otherwise be ignored.
    if (code == ElemComment) return kComment;
    // Lets the result of lookupElement be passed in unchecked: ElemNone is -1 and ends here, as
    // does the unused code 88.
    if (code < 0 || code >= kElementCount) return kIgnored;
    return kElementRules[code];
}

}  // namespace norvo
