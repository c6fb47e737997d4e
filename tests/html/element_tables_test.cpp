// Element and attribute names, their codes, and the attribute value readers.
#include "engine/html/element_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/html/style_stack.h"

namespace norvo {
namespace {

// Each table must be strictly ascending under the folding comparison, or
// the bisection misses names; and every name must find its own code in any
// letter case.
TEST(ElementTables, TablesAreSortedAndEveryNameFindsItsCode) {
    // Comparing neighbours is enough: strict order between each pair carries through the whole
    // table and also rules out duplicates. A name added out of place fails here with its own text
    // in the message.
    for (int32_t i = 1; i < kElementCount; ++i)
        EXPECT_LT(compareNames(kElementNames[i - 1], kElementNames[i]), 0) << kElementNames[i];
    for (int32_t i = 1; i < kAttributeCount; ++i)
        EXPECT_LT(compareNames(kAttributeNames[i - 1], kAttributeNames[i]), 0) << kAttributeNames[i];
    // A name's position in the table is its code, so the index serves as the expected answer for
    // each spelling tried below.
    for (int32_t i = 0; i < kElementCount; ++i) {
        std::string lower = kElementNames[i], mixed = kElementNames[i];
        // The cast to unsigned char comes first because std::tolower is undefined for negative
        // values, which a plain char may hold.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The table's own spelling with just its first letter lowered, so "IMG" would become
        // "iMG". For a one-letter name this equals the lowercase form.
        mixed[0] = lower[0];
        for (const std::string& name : {std::string(kElementNames[i]), lower, mixed, "/" + lower}) {
            const ElementLookup e = lookupElement(name.c_str());
            EXPECT_EQ(e.code, i) << name;
            // The leading slash changes only isEnd. The code stays that of the start tag, so "img"
            // and "/img" differ in this field alone.
            EXPECT_EQ(e.isEnd, name[0] == '/' ? 1 : 0) << name;
        }
    }
    for (int32_t i = 0; i < kAttributeCount; ++i) {
        std::string lower = kAttributeNames[i];
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lookupAttribute(kAttributeNames[i]), i);
        EXPECT_EQ(lookupAttribute(lower.c_str()), i);
    }
    // Spot checks that the codes are the published ones.
    EXPECT_EQ(lookupElement("img").code, ElemImg);
    // The literal numbers matter: the loops above compare positions with lookups, so they would
    // still pass if an inserted row shifted every later code.
    EXPECT_EQ(ElemImg, 39);
    EXPECT_EQ(ElemXNorvo, 86);
    EXPECT_EQ(ElemXmp, 87);
    EXPECT_EQ(AttrId, 13);
    EXPECT_EQ(AttrWrap, 31);
    EXPECT_EQ(lookupAttribute("Href"), AttrHref);
}

TEST(ElementTables, NamesThatAreNotElements) {
    // The leading slash is noted before the name is matched, so "/" alone gives isEnd 1 with code
    // -1. "IM" and "IMGS" check that neither a prefix of a name nor a longer word matches, and
    // "BR//" still ends in a slash after one is dropped.
    struct Case {
        const char* name;
        int32_t code, isEnd;
    } cases[] = {
        {"H7", -1, 0},           {"BR//", -1, 0}, {"", -1, 0},     {"/", -1, 1},
        {"!--", ElemComment, 0}, {"/!--", -1, 1}, {"!---", -1, 0}, {"!--x", -1, 0},
        {"/img", ElemImg, 1},    {"IMGS", -1, 0}, {"IM", -1, 0},   {"x-norvo", ElemXNorvo, 0},
        {"\xC9M", -1, 0},  // only ASCII letters fold
    };
    for (const Case& c : cases) {
        const ElementLookup e = lookupElement(c.name);
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.isEnd, c.isEnd) << c.name;
    }
    EXPECT_EQ(lookupAttribute(""), -1);
    EXPECT_EQ(lookupAttribute("HREFS"), -1);
    // Attribute names must match over their full length; a trailing space is not trimmed.
    EXPECT_EQ(lookupAttribute("ALIGN "), -1);
}

// XHTML's self-closing tags: a name that ends in "/" is the element without
// it, start or end tag; only one slash goes.
TEST(ElementTables, SelfClosingNamesAreTheirElements) {
    // The two slashes mean different things: a leading one sets isEnd, a trailing one is just
    // dropped. So "/p/" is the end tag of P, while "br/" keeps isEnd 0. The comment opener gets no
    // such allowance, and "!--/" matches nothing.
    struct Case {
        const char* name;
        int32_t code, isEnd;
    } cases[] = {
        {"br/", ElemBr, 0}, {"HR/", ElemHr, 0},          {"/p/", ElemP, 1},
        {"//", -1, 1},      {"img/", ElemImg, 0},        {"blockquote/", ElemBlockquote, 0},
        {"!--/", -1, 0},    {"x-norvo/", ElemXNorvo, 0},
    };
    for (const Case& c : cases) {
        const ElementLookup e = lookupElement(c.name);
        EXPECT_EQ(e.code, c.code) << c.name;
        EXPECT_EQ(e.isEnd, c.isEnd) << c.name;
    }
}

TEST(ElementTables, FoldingComparison) {
    EXPECT_EQ(compareNames("abc", "ABC"), 0);
    // This order is what places ElemXNorvo at 86, ahead of ElemXmp at 87.
    EXPECT_LT(compareNames("X-NORVO", "XMP"), 0);  // "-" is below "m"
    EXPECT_LT(compareNames("H", "H1"), 0);         // a proper prefix sorts first
    // The direction of folding shows only for characters between "Z" and "a". Here "[" is 91 and
    // "A" folds to 97; folding to uppercase would leave "A" at 65 and reverse the result.
    EXPECT_LT(compareNames("[", "A"), 0);          // "A" compares as "a", above "["
    // The sense is the opposite of compareNames: equal names give 1 here and 0 there.
    EXPECT_EQ(namesEqual("center", "CENTER"), 1);
    EXPECT_EQ(namesEqual("cente", "CENTER"), 0);
}

TEST(ElementTables, ListTypeValues) {
    // Words fold case but single letters do not, since case tells the types apart: "A" is 3 and
    // "a" is 4, "I" is 5 and "i" is 6. The whole text must match, so a trailing space or a partial
    // word gives -1.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"a", 4},        {"A", 3},        {"I", 5},          {"i", 6},      {"1", 7},
        {"2", -1},       {"", -1},        {"disc", 0},       {"Circle", 1}, {"SQUARE", 2},
        {"SQUARES", -1}, {"square ", -1}, {"discdiscx", -1}, {"d", -1},     {"aa", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(listTypeValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(ElementTables, IntegerValues) {
    // Leading white space is skipped, one sign is accepted, then decimal digits are read up to the
    // first other character: "  +7px" passes two spaces and the plus, reads 7 and stops at "p".
    // Without a digit right after the sign the result is 0, as in "- 4". Values beyond the int32_t
    // range stick at its limits instead of wrapping.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"12", 12},
        {"  +7px", 7},
        {"\t-3", -3},
        {"50%", 50},
        {"", 0},
        {"x1", 0},
        {"+", 0},
        {"- 4", 0},
        {"007", 7},
        {"1 2", 1},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"\x0B\x0C\r\n9", 9},
    };
    // The quotes in the message make empty texts and stray spaces visible.
    for (const Case& c : cases) EXPECT_EQ(integerValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(ElementTables, AlignmentKeywords) {
    EXPECT_EQ(alignmentKeyword("left"), 0);
    EXPECT_EQ(alignmentKeyword("Center"), 1);
    EXPECT_EQ(alignmentKeyword("RIGHT"), 2);
    EXPECT_EQ(alignmentKeyword("justify"), -1);
    EXPECT_EQ(alignmentKeyword(""), -1);
    // Null is accepted and answers like an empty or unknown keyword, so callers can pass a missing
    // value straight on.
    EXPECT_EQ(alignmentKeyword(nullptr), -1);
}

// The dispatcher's rules: every element that only pushes a style pushes its
// own (a shifted or swapped row would give SUB the style of SUP), with the
// break its layout needs; codes outside the table do nothing.
TEST(ElementTables, ElementRulesPairEachElementWithItsStyleAndBreak) {
    using A = ElementAction;
    using B = BreakRule;
    struct Case {
        int32_t element;
        A action;
        int32_t style;
        B atStart, atEnd;
    };
    // Start and end breaks are listed separately because they can differ: PRE and the headings
    // have Paragraph before and ParagraphAfter behind. Lists push a style yet carry no break in
    // their rule.
    const Case cases[] = {
        {ElemAddress, A::Style, kStyleAddress, B::LineOnce, B::LineOnce},
        {ElemB, A::Style, kStyleBold, B::None, B::None},
        {ElemBig, A::Style, kStyleBig, B::None, B::None},
        {ElemBlink, A::Style, kStyleBlink, B::None, B::None},
        {ElemBlockquote, A::Style, kStyleBlockquote, B::ParagraphAfter, B::ParagraphAfter},
        {ElemCenter, A::Style, kStyleCenter, B::LineOnce, B::LineOnce},
        {ElemCite, A::Style, kStyleCite, B::None, B::None},
        {ElemCode, A::Style, kStyleCode, B::None, B::None},
        {ElemEm, A::Style, kStyleEm, B::None, B::None},
        {ElemI, A::Style, kStyleItalic, B::None, B::None},
        {ElemKbd, A::Style, kStyleKbd, B::None, B::None},
        {ElemS, A::Style, kStyleS, B::None, B::None},
        {ElemSmall, A::Style, kStyleSmall, B::None, B::None},
        {ElemStrike, A::Style, kStyleStrike, B::None, B::None},
        {ElemStrong, A::Style, kStyleStrong, B::None, B::None},
        {ElemSub, A::Style, kStyleSub, B::None, B::None},
        {ElemSup, A::Style, kStyleSup, B::None, B::None},
        {ElemTt, A::Style, kStyleTt, B::None, B::None},
        {ElemU, A::Style, kStyleUnderline, B::None, B::None},
        {ElemVar, A::Style, kStyleVar, B::None, B::None},
        {ElemPre, A::Preformatted, kStylePre, B::Paragraph, B::ParagraphAfter},
        {ElemH1, A::Heading, kStyleH1, B::Paragraph, B::ParagraphAfter},
        {ElemH6, A::Heading, kStyleH6, B::Paragraph, B::ParagraphAfter},
        {ElemDir, A::List, kStyleDir, B::None, B::None},
        {ElemMenu, A::List, kStyleMenu, B::None, B::None},
        {ElemOl, A::List, kStyleOrderedList, B::None, B::None},
        {ElemUl, A::List, kStyleUnorderedList, B::None, B::None},
        {ElemScript, A::SkipContent, kNoStyle, B::None, B::None},
        {ElemP, A::Handler, kNoStyle, B::ParagraphAfter, B::ParagraphAfter},
        {ElemComment, A::Handler, kNoStyle, B::None, B::None},
        {ElemSpan, A::None, kNoStyle, B::None, B::None},
        {ElemNone, A::None, kNoStyle, B::None, B::None},
        {88, A::None, kNoStyle, B::None, B::None},
    };
    for (const Case& k : cases) {
        // A code outside the table must still yield a rule that can be read, with no action, style
        // or break. ElemNone and 88, one past ElemXmp, check this.
        const ElementRule& r = elementRule(k.element);
        // The range check keeps those same codes from indexing kElementNames out of bounds while
        // the failure label is built.
        SCOPED_TRACE(k.element >= 0 && k.element < kElementCount ? kElementNames[k.element] : "no element");
        EXPECT_EQ(r.action, k.action);
        EXPECT_EQ(r.style, k.style);
        EXPECT_EQ(r.atStart, k.atStart);
        EXPECT_EQ(r.atEnd, k.atEnd);
    }
}

}  // namespace
}  // namespace norvo
