// The element and attribute names the HTML reader knows, and the readers
// of keyword and number attribute values.
//
// Every known element and attribute name has a small code: its position in
// a table sorted under the folding comparison below. The tag handlers work
// with the codes only; an unknown name has the code -1 and is ignored.
//
// Names compare byte by byte after each ASCII capital letter is mapped to
// its small letter (no other byte changes); the first differing byte
// decides, and a proper prefix sorts first. Both tables are in ascending
// order under this comparison ("X-NORVO" precedes "XMP": "-" is below "m"),
// and both lookups bisect the whole table.
#pragma once

#include <cstdint>

namespace norvo {

// Element codes: positions in the element table.
enum ElementCode : int32_t {
    ElemNone = -1,  // not a known element
    ElemA = 0,
    ElemAddress,
    ElemApplet,
    ElemArea,
    ElemB,
    ElemBase,
    ElemBasefont,
    ElemBig,
    ElemBlink,
    ElemBlockquote,
    ElemBody,
    ElemBr,
    ElemCaption,
    ElemCenter,
    ElemCite,
    ElemCode,
    ElemDd,
    ElemDir,
    ElemDiv,
    ElemDl,
    ElemDt,
    ElemEm,
    ElemEmbed,
    ElemFont,
    ElemForm,
    ElemFrame,
    ElemFrameset,
    ElemH1,
    ElemH2,
    ElemH3,
    ElemH4,
    ElemH5,
    ElemH6,
    ElemHead,
    ElemHr,
    ElemHtml,
    ElemI,
    ElemIlayer,
    ElemImage,
    ElemImg,
    ElemInput,
    ElemIsindex,
    ElemKbd,
    ElemKeygen,
    ElemLayer,
    ElemLi,
    ElemLink,
    ElemMap,
    ElemMenu,
    ElemMeta,
    ElemMulticol,
    ElemNobr,
    ElemNoembed,
    ElemNoframes,
    ElemNolayer,
    ElemNoscript,
    ElemObject,
    ElemOl,
    ElemOption,
    ElemP,
    ElemParam,
    ElemPlaintext,
    ElemPre,
    ElemS,
    ElemScript,
    ElemSelect,
    ElemServer,
    ElemSmall,
    ElemSpacer,
    ElemSpan,
    ElemStrike,
    ElemStrong,
    ElemStyle,
    ElemSub,
    ElemSup,
    ElemTable,
    ElemTd,
    ElemTextarea,
    ElemTh,
    ElemTitle,
    ElemTr,
    ElemTt,
    ElemU,
    ElemUl,
    ElemVar,
    ElemWbr,
    ElemXNorvo,
    ElemXmp,
    ElemComment = 89,  // "!--"; no element has code 88
};

// Attribute codes: positions in the attribute table.
enum AttributeCode : int32_t {
    AttrNone = -1,  // not a known attribute
    AttrAlign = 0,
    AttrAlt,
    AttrBorder,
    AttrCellpadding,
    AttrCellspacing,
    AttrCols,
    AttrColspan,
    AttrCoords,
    AttrFace,
    AttrHeight,
    AttrHref,
    AttrHspace,
    AttrHtml,
    AttrName,
    AttrNohref,
    AttrNoshade,
    AttrNowrap,
    AttrOrder,
    AttrRowspan,
    AttrShape,
    AttrSize,
    AttrSrc,
    AttrStart,
    AttrType,
    AttrUsemap,
    AttrValign,
    AttrValue,
    AttrVspace,
    AttrWeight,
    AttrWidth,
    AttrWrap,
};

constexpr int32_t kElementCount = 88;
constexpr int32_t kAttributeCount = 31;

// The names, in code order.
extern const char* const kElementNames[kElementCount];
extern const char* const kAttributeNames[kAttributeCount];

// The folding comparison: negative, zero or positive as a sorts before,
// equal to or after b.
int compareNames(const char* a, const char* b);

// True when a and b are equal under the folding comparison.
inline bool namesEqual(const char* a, const char* b) { return compareNames(a, b) == 0; }

struct ElementLookup {
    int32_t code;   // an ElementCode, ElemNone when unknown
    int32_t isEnd;  // 1 when the name began with "/"
};

// The element a tag name stands for. A leading "/" marks an end tag and is
// skipped; "!--" exactly (without "/") is the comment.
ElementLookup lookupElement(const char* tagName);

// The code of an attribute name, or AttrNone.
int32_t lookupAttribute(const char* name);

// A list TYPE value: 0 disc, 1 circle, 2 square, 3 "A", 4 "a", 5 "I", 6 "i",
// 7 "1", or -1. Only the first 7 characters are taken. One character is
// compared exactly, a longer text without regard to case.
int32_t listTypeValue(const char* text);

// An integer attribute value: leading white space is skipped, an optional
// sign taken, and the digits up to the first other byte give the value
// (clamped to the 32-bit range); 0 when no number leads the text.
int32_t integerValue(const char* text);

// The alignment keywords as the style stack reads them (StyleAlignment):
// "LEFT" 0, "CENTER" 1, "RIGHT" 2, anything else (or null) -1.
int32_t alignmentKeyword(const char* value);

// ---- What the tag dispatcher does with each element ------------------------

enum class ElementAction : uint8_t {
    None,          // known, without an effect of its own
    Style,         // the start tag pushes the style, the end tag removes it
    Preformatted,  // as Style; the text in between is read preformatted
    Heading,       // the start tag closes an open heading and pushes the style
                   // with its ALIGN; the end tag removes it
    List,          // a list whose entries carry the style (DIR, MENU, OL, UL)
    SkipContent,   // the content up to the end tag is read and dropped
    Handler,       // a handler of its own
};

// A break the dispatcher requests after the element's action.
enum class BreakRule : uint8_t {
    None,
    Line,            // the next text begins a line
    LineOnce,        // one line feed per group of requests
    Paragraph,       // an empty line before the next text
    ParagraphAfter,  // at least two pending line feeds
};

constexpr int8_t kNoStyle = -1;  // an ElementRule without a style

struct ElementRule {
    ElementAction action;
    int8_t style;       // StyleCode of Style, Preformatted, Heading and List; else kNoStyle
    BreakRule atStart;  // requested after a start tag
    BreakRule atEnd;    // requested after an end tag
};

// The rule of an element code; ElemComment has a handler, ElemNone and
// every other code do nothing.
const ElementRule& elementRule(int32_t code);

}  // namespace norvo
