/*
 * Drives the style stack directly, with no parser in between, and checks the style that
 * computeStyle derives from the entries on it. The tests reset a StyleStack, push, remove or close
 * entries through the free functions, and then compute the style anew. Look and Marker cut the
 * resulting record down to the fields under test. The table-driven tests give each row its own
 * stack, while the list and full-stack tests carry one stack through a sequence in which later
 * steps depend on the entries and counters left by earlier ones.
 */
#include "engine/html/style_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norvo::test {
namespace {

// A few fields of the effective style, compared at once.
struct Look {
    // The initializers are the style of an empty stack, so Look{} means that nothing is in effect.
    // If the default size of 3 changes in the engine, it must change here too.
    int32_t bold = 0, italic = 0, size = 3, indent = 0, underline = 0, align = 0;
};

// The initializers follow the order in which Look declares its fields. All of them are int32_t, so
// swapping two would still compile and compare the wrong values.
Look lookOf(const StyleRecord& r) { return {r.bold, r.italic, r.size, r.indent, r.underline, r.align}; }

bool operator==(const Look& a, const Look& b) {
    return a.bold == b.bold && a.italic == b.italic && a.size == b.size && a.indent == b.indent &&
           a.underline == b.underline && a.align == b.align;
}

// Lets EXPECT_EQ print both looks field by field when a case fails.
std::ostream& operator<<(std::ostream& os, const Look& l) {
    return os << "{bold " << l.bold << " italic " << l.italic << " size " << l.size << " indent " << l.indent
              << " underline " << l.underline << " align " << l.align << "}";
}

struct Case {
    const char* name;
    // Receives a stack that has already been reset and leaves it in the state to be computed.
    std::function<void(StyleStack*)> ops;
    Look want;
};

// Starts from the defaults and lets f change single fields. Fields that f leaves alone are still
// compared, so each case also asserts that its operations had no side effect on them.
Look with(std::function<void(Look&)> f) {
    Look l;
    f(l);
    return l;
}

TEST(StyleStack, ComputedFromTheWholeStack) {
    const std::vector<Case> cases = {
        {"a nested B survives the inner end",
         [](StyleStack* s) {
             // The comma operator evaluates from left to right, so the calls run in the order
             // written. One removal takes one of the two entries, and the B that remains keeps the
             // text bold.
             pushStyle(s, kStyleBold), pushStyle(s, kStyleBold), removeStyle(s, kStyleBold);
         },
         with([](Look& l) { l.bold = 1; })},
        {"a second end of B ends the bold",
         [](StyleStack* s) {
             pushStyle(s, kStyleBold), pushStyle(s, kStyleBold);
             removeStyle(s, kStyleBold), removeStyle(s, kStyleBold);
         },
         Look{}},
        {"overlapping B and I: ending B keeps I",
         [](StyleStack* s) {
             pushStyle(s, kStyleBold), pushStyle(s, kStyleItalic), removeStyle(s, kStyleBold);
         },
         with([](Look& l) { l.italic = 1; })},
        {"an end without a start changes nothing",
         [](StyleStack* s) { pushStyle(s, kStyleBold), removeStyle(s, kStyleItalic); },
         with([](Look& l) { l.bold = 1; })},
        {"five BIG give 7",
         [](StyleStack* s) {
             // The size starts at 3 and a BIG adds 1, so five would reach 8; the result is held at
             // 7.
             for (int i = 0; i < 5; ++i) pushStyle(s, kStyleBig);
         },
         with([](Look& l) { l.size = 7; })},
        {"four SMALL give 1",
         [](StyleStack* s) {
             // 3 minus 4 would be -1; the lowest size is 1.
             for (int i = 0; i < 4; ++i) pushStyle(s, kStyleSmall);
         },
         with([](Look& l) { l.size = 1; })},
        {"FONT +9 clamps to 7", [](StyleStack* s) { pushFont(s, kStyleFont, 1, 9, 0); },
         with([](Look& l) { l.size = 7; })},
        {"FONT -9 clamps to 1", [](StyleStack* s) { pushFont(s, kStyleFont, 1, -9, 0); },
         with([](Look& l) { l.size = 1; })},
        {"FONT size 0 changes nothing",
         [](StyleStack* s) { pushFont(s, kStyleBig, 0, 0, 0), pushFont(s, kStyleFont, 0, 0, 0); },
         with([](Look& l) { l.size = 4; })},
        {"BASEFONT 5 then FONT +1",
         [](StyleStack* s) { pushFont(s, kStyleBaseFont, 0, 5, 0), pushFont(s, kStyleFont, 1, 1, 0); },
         with([](Look& l) { l.size = 6; })},
        {"FONT WEIGHT 150 unbolds, 400 bolds, 50 leaves",
         [](StyleStack* s) {
             // The weights act in push order on the bold set by B: 150 clears it, 400 sets it
             // again, and 50 is too low to have an effect, so bold ends at 1.
             pushStyle(s, kStyleBold), pushFont(s, kStyleFont, 0, 0, 150);
             pushFont(s, kStyleFont, 0, 0, 400), pushFont(s, kStyleFont, 0, 0, 50);
         },
         with([](Look& l) { l.bold = 1; })},
        {"FONT WEIGHT 199 unbolds",
         [](StyleStack* s) { pushStyle(s, kStyleBold), pushFont(s, kStyleFont, 0, 0, 199); }, Look{}},
        {"eight BLOCKQUOTE give indent 7",
         [](StyleStack* s) {
             // One level more than the limit: the indent stays at 7 instead of reaching 8.
             for (int i = 0; i < 8; ++i) pushStyle(s, kStyleBlockquote);
         },
         with([](Look& l) { l.indent = 7; })},
        {"U around a link is a link",
         [](StyleStack* s) { pushStyle(s, kStyleUnderline), pushStyle(s, kStyleLink); },
         with([](Look& l) { l.underline = 2; })},
        {"U inside a link is a link",
         [](StyleStack* s) { pushStyle(s, kStyleLink), pushStyle(s, kStyleUnderline); },
         with([](Look& l) { l.underline = 2; })},
        {"U alone underlines", [](StyleStack* s) { pushStyle(s, kStyleUnderline); },
         with([](Look& l) { l.underline = 1; })},
        {"a cell resets what lies below the table",
         [](StyleStack* s) {
             // The bold comes from below the table, so the cell does not inherit it. The row's -1
             // means no alignment of its own, and the cell's 2 is what counts.
             pushStyle(s, kStyleBold), pushStyleValue(s, kStyleTable, 0), pushStyleValue(s, kStyleRow, -1);
             pushStyleValue(s, kStyleCell, 2);
         },
         with([](Look& l) { l.align = 2; })},
        {"a header cell is bold",
         [](StyleStack* s) { pushStyle(s, kStyleItalic), pushStyleValue(s, kStyleHeaderCell, -1); },
         with([](Look& l) { l.bold = 1; })},
        {"a heading sets size and keeps the alignment of a -1",
         [](StyleStack* s) { pushStyle(s, kStyleCenter), pushStyleValue(s, kStyleH1 + 1, -1); },
         with([](Look& l) { l.size = 6, l.align = 1; })},
        {"closeList keeps a B opened in the item",
         [](StyleStack* s) {
             // The list and its item are two entries, and closeList removes both although the B
             // lies above them. The expected indent of 0 shows that the list is gone.
             openList(s, kStyleUnorderedList, -1, 0), openItem(s, -1, 0), pushStyle(s, kStyleBold);
             closeList(s);
         },
         with([](Look& l) { l.bold = 1; })},
        {"closeHeading takes the topmost heading or paragraph and keeps what is above",
         [](StyleStack* s) {
             // Only the H1 is taken out. The paragraph below it becomes effective again, so the
             // alignment goes from 1 back to 2, and the B above stays.
             pushStyleValue(s, kStyleParagraph, 2), pushStyleValue(s, kStyleH1, 1), pushStyle(s, kStyleBold);
             closeHeading(s);
         },
         with([](Look& l) { l.bold = 1, l.align = 2; })},
        {"closeCell stops at a row",
         [](StyleStack* s) {
             // The search for a cell runs downwards from the top and meets the row first, so no
             // entry is removed: the B and the row's alignment of 1 both remain.
             pushStyleValue(s, kStyleTable, 0), pushStyleValue(s, kStyleRow, 1), pushStyle(s, kStyleBold);
             closeCell(s);
         },
         with([](Look& l) { l.bold = 1, l.align = 1; })},
        {"closeCell truncates inside the cell",
         [](StyleStack* s) {
             // Unlike closeHeading, this removes the cell together with what lies above it. The B
             // goes too, and the alignment falls back from 2 to the row's 1.
             pushStyleValue(s, kStyleRow, 1), pushStyleValue(s, kStyleCell, 2), pushStyle(s, kStyleBold);
             closeCell(s);
         },
         with([](Look& l) { l.align = 1; })},
        {"closeRow stops at a table",
         [](StyleStack* s) {
             // The row belongs to the table outside the open one. Ending it from within the inner
             // table must not reach it, so the alignment of 2 and the bold remain.
             pushStyleValue(s, kStyleRow, 1), pushStyleValue(s, kStyleTable, 2), pushStyle(s, kStyleBold);
             closeRow(s);
         },
         with([](Look& l) { l.bold = 1, l.align = 2; })},
        {"closeTable removes everything opened inside",
         [](StyleStack* s) {
             // The table, the row and the B go at once. The italic from below the table shows
             // again, since no table is left to shut it out.
             pushStyle(s, kStyleItalic), pushStyleValue(s, kStyleTable, 2), pushStyleValue(s, kStyleRow, -1);
             pushStyle(s, kStyleBold), closeTable(s);
         },
         with([](Look& l) { l.italic = 1; })},
        {"DD indents once per DL, DT ends it",
         [](StyleStack* s) { pushStyle(s, kStyleDefinitionList), openDefinition(s), openDefinition(s); },
         with([](Look& l) { l.indent = 1; })},
        {"DT does not reach past its DL",
         [](StyleStack* s) { openDefinition(s), pushStyle(s, kStyleDefinitionList), closeDefinition(s); },
         with([](Look& l) { l.indent = 1; })},
        {"end of DL removes its definitions and itself only",
         [](StyleStack* s) {
             // The inner definition and the DL are removed from under the B. The definition below
             // the DL belongs to an outer level and still gives an indent of 1.
             openDefinition(s), pushStyle(s, kStyleDefinitionList), openDefinition(s);
             pushStyle(s, kStyleBold), closeDefinitionList(s);
         },
         with([](Look& l) { l.indent = 1, l.bold = 1; })},
    };
    for (const Case& c : cases) {
        StyleStack s;
        // Each case works on its own emptied stack, so the order of the rows does not matter.
        resetStack(&s);
        c.ops(&s);
        EXPECT_EQ(lookOf(computeStyle(&s)), c.want) << c.name;
    }
}

TEST(StyleStack, FullStackDropsPushes) {
    StyleStack s;
    resetStack(&s);
    // A push returns 1 when the entry was stored. The loop must fill the stack exactly, hence
    // ASSERT: the checks below mean nothing while there is still room.
    for (int i = 0; i < kStyleStackCapacity; ++i) ASSERT_EQ(pushStyle(&s, kStyleBold), 1);
    EXPECT_EQ(pushStyle(&s, kStyleItalic), 0);
    // An absolute size of 7 that is dropped leaves the size at 3, as checked below.
    EXPECT_EQ(pushFont(&s, kStyleFont, 0, 7, 0), 0);
    EXPECT_EQ(openList(&s, kStyleOrderedList, -1, 0), 0);
    openItem(&s, -1, 0);  // no room for the item entry either
    EXPECT_EQ(s.count, kStyleStackCapacity);
    StyleRecord r = computeStyle(&s);
    EXPECT_EQ(r.italic, 0);
    EXPECT_EQ(r.size, 3);
    EXPECT_EQ(r.bold, 1);
}

// The marker kind and number of the first line of the innermost item.
struct Marker {
    int32_t itemStart, listType, listNumber;
    bool operator==(const Marker&) const = default;
};

// The marker is computed from the whole stack on each call, so it reflects the list and item
// entries at that moment.
Marker markerOf(const StyleStack& s) {
    StyleRecord r = computeStyle(&s);
    return {r.itemStart, r.listType, r.listNumber};
}

TEST(StyleStack, ItemsCountAndTakeTheirMarker) {
    StyleStack s;
    resetStack(&s);
    // The start of 5 belongs to the list. The first item takes it, an item with its own number (9)
    // resets the counter, and the next item goes on from there with 10.
    openList(&s, kStyleOrderedList, -1, 5);
    openItem(&s, -1, 0);
    EXPECT_EQ(markerOf(s), (Marker{1, kMarkerNumber, 5}));
    openItem(&s, -1, 9);
    EXPECT_EQ(markerOf(s), (Marker{1, kMarkerNumber, 9}));
    openItem(&s, -1, 0);
    EXPECT_EQ(markerOf(s), (Marker{1, kMarkerNumber, 10}));
    EXPECT_EQ(s.count, 2) << "one item entry is reused for every item";
    // Only the item-start flag is cleared; the item entry stays until closeItem, which leaves just
    // the list entry.
    clearItemStart(&s);
    EXPECT_EQ(computeStyle(&s).itemStart, 0);
    closeItem(&s);
    EXPECT_EQ(s.count, 1);

    // START 0, or a START whose low 16 bits are 0, numbers from 1.
    for (int32_t start : {0, 0x10000, INT32_MIN}) {
        resetStack(&s);
        openList(&s, kStyleOrderedList, -1, start);
        openItem(&s, -1, 0);
        EXPECT_EQ(markerOf(s), (Marker{1, kMarkerNumber, 1})) << start;
    }
    // Counters are 16-bit: the item after 65535 is 0.
    resetStack(&s);
    openList(&s, kStyleOrderedList, -1, 0);
    openItem(&s, -1, 0xFFFF);
    // 65535 plus 1 wraps to 0. This 0 is a counted number and is kept, whereas a START of 0 on the
    // list is read as 1.
    openItem(&s, -1, 0);
    EXPECT_EQ(markerOf(s), (Marker{1, kMarkerNumber, 0}));
    // Unordered lists do not count.
    resetStack(&s);
    // Both the list's 4 and the item's 3 are ignored, and the number stays 0.
    openList(&s, kStyleUnorderedList, -1, 4);
    openItem(&s, -1, 0);
    openItem(&s, -1, 3);
    EXPECT_EQ(markerOf(s), (Marker{1, kMarkerDisc, 0}));
}

TEST(StyleStack, TypeSetsTheMarkerFromThatPointOn) {
    struct TypeCase {
        const char* name;
        int32_t list, listType;
        std::vector<int32_t> itemTypes;  // one item each
        std::vector<int32_t> want;       // marker of each item
    };
    // The bare numbers in want are marker kinds: 0 is disc, 1 circle, 2 square, 4 lower-case
    // letters, 5 upper-case Roman and 7 plain numbers. A type of -1 stands for no TYPE given.
    const std::vector<TypeCase> cases = {
        {"OL TYPE=a letters every item", kStyleOrderedList, kMarkerLowerAlpha, {-1, -1}, {4, 4}},
        {"OL item TYPE=I from that item on", kStyleOrderedList, -1, {-1, kMarkerUpperRoman, -1}, {7, 5, 5}},
        {"an out-of-range OL TYPE keeps the default",
         kStyleOrderedList,
         kMarkerDisc,
         {-1, kMarkerSquare},
         {7, 7}},
        {"UL TYPE=square", kStyleUnorderedList, kMarkerSquare, {-1, kMarkerCircle}, {2, 1}},
        {"an out-of-range UL TYPE keeps the default",
         kStyleUnorderedList,
         kMarkerLowerAlpha,
         {-1, kMarkerNumber},
         {0, 0}},
        {"MENU and DIR take disc kinds", kStyleMenu, kMarkerCircle, {-1}, {1}},
    };
    for (const TypeCase& c : cases) {
        StyleStack s;
        resetStack(&s);
        openList(&s, c.list, c.listType, 0);
        for (size_t i = 0; i < c.itemTypes.size(); ++i) {
            // Items follow one another without closeItem, so a TYPE set by one item is still in
            // force for the next.
            openItem(&s, c.itemTypes[i], 0);
            EXPECT_EQ(computeStyle(&s).listType, c.want[i]) << c.name << ", item " << i;
        }
    }
    // An inner list has its own kind; closing it restores the outer one.
    StyleStack s;
    resetStack(&s);
    openList(&s, kStyleOrderedList, kMarkerUpperAlpha, 0);
    openItem(&s, -1, 0);
    openList(&s, kStyleOrderedList, -1, 0);
    openItem(&s, -1, 0);
    EXPECT_EQ(markerOf(s), (Marker{1, kMarkerNumber, 1}));
    EXPECT_EQ(computeStyle(&s).indent, 4);
    // Removes the inner list with its item. The outer counter was left at 1, so the next item is
    // number 2, again with upper-case letters.
    closeList(&s);
    openItem(&s, -1, 0);
    EXPECT_EQ(markerOf(s), (Marker{1, kMarkerUpperAlpha, 2}));
}

TEST(StyleStack, EqualityIgnoresMarkersOutsideItemStarts) {
    StyleRecord a = defaultStyle(), b = defaultStyle();
    b.listType = 5;
    b.listNumber = 9;
    b.reserved[0] = 1;
    EXPECT_TRUE(sameStyle(a, b));
    // Once both records start an item, the marker is visible and counts: kind 5 with number 9
    // differs from the defaults in a.
    a.itemStart = b.itemStart = 1;
    EXPECT_FALSE(sameStyle(a, b));
    a.listType = 5;
    a.listNumber = 9;
    EXPECT_TRUE(sameStyle(a, b));
    b.indent = 1;
    EXPECT_FALSE(sameStyle(a, b));

    StyleStack s;
    resetStack(&s);
    StyleRecord current = defaultStyle();
    // updateStyle returns 1 only if the computed style differs from current, and then stores it
    // there. That is why the same call after the SUP gives 1 once and 0 the next time.
    EXPECT_EQ(updateStyle(&s, &current), 0);
    pushStyle(&s, kStyleSup);
    EXPECT_EQ(updateStyle(&s, &current), 1);
    EXPECT_EQ(current.sup, 1);
    EXPECT_EQ(updateStyle(&s, &current), 0);
}

}  // namespace
}  // namespace norvo::test
