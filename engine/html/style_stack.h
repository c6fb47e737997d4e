// The stack of open formatting elements and the effective style of the text.
//
// ALGORITHM
// Every formatting element that starts pushes one entry {code, arg1, arg2,
// arg3}; its end removes the topmost entry with that code, wherever it lies,
// so overlapping elements («<B><I></B></I>») undo exactly what they did. The
// effective style is never updated incrementally: computeStyle starts from
// the defaults and applies every entry from the bottom (entry 0) to the top.
// Removing any entry at any depth is therefore enough to undo its effect, and
// an end tag without a matching entry changes nothing.
//
// Lists, definition lists and tables have structural removals. The end of a
// list removes its own items and itself but leaves other entries opened inside
// it; the end of a table, row or cell truncates the stack below its entry, so
// nothing opened inside a cell survives it. A table cell or row entry resets
// the style to the defaults when it is applied, so a cell's text does not
// depend on what lies below the table.
//
// Marker kinds of lists: a list entry starts with its TYPE when the TYPE is
// in range for the list (3..7 for OL, 0..2 for the others), else with the
// default (7 "1" for OL, 0 disc for the others). An in-range TYPE on an item
// becomes the list's marker kind from that item on; an out-of-range or absent
// one leaves the kind as it is. So «<OL TYPE=a>» numbers every item a, b, c.
//
// The order of the fields of StyleRecord and its 56-byte size are fixed: the
// record is written byte for byte into the style working file.
#pragma once

#include <cstdint>

namespace norvo {

// The style codes; each element that has a style pushes its own.
enum StyleCode : int32_t {
    kStyleLink = 0,  // A with HREF
    kStyleAddress = 1,
    kStyleBold = 2,
    kStyleBaseFont = 3,
    kStyleBig = 4,
    kStyleBlink = 5,
    kStyleBlockquote = 6,
    kStyleCenter = 7,
    kStyleCite = 8,
    kStyleCode = 9,
    kStyleDir = 10,
    kStyleDiv = 11,
    kStyleDefinition = 12,  // DD
    kStyleDefinitionList = 13,
    kStyleEm = 14,
    kStyleFont = 15,
    kStyleH1 = 16,  // H1..H6 are 16..21
    kStyleH6 = 21,
    kStyleItalic = 22,
    kStyleKbd = 23,
    kStyleItem = 24,  // LI
    kStyleMenu = 25,
    kStyleOrderedList = 26,
    kStyleParagraph = 27,
    kStylePre = 29,
    kStyleS = 30,
    kStyleSmall = 31,
    kStyleStrike = 32,
    kStyleStrong = 33,
    kStyleSub = 34,
    kStyleSup = 35,
    kStyleTable = 36,
    kStyleCell = 37,        // TD
    kStyleHeaderCell = 38,  // TH
    kStyleRow = 39,
    kStyleTt = 40,
    kStyleUnderline = 41,
    kStyleUnorderedList = 42,
    kStyleVar = 43,
    kStyleXmp = 44,
};

// Marker kinds of list items.
enum ListMarker : int32_t {
    kMarkerDisc = 0,
    kMarkerCircle = 1,
    kMarkerSquare = 2,
    kMarkerUpperAlpha = 3,
    kMarkerLowerAlpha = 4,
    kMarkerUpperRoman = 5,
    kMarkerLowerRoman = 6,
    kMarkerNumber = 7,
};

// StyleRecord::align, and the ALIGN keywords of the style elements.
enum StyleAlignment : int32_t {
    kAlignUnchanged = -1,  // no or another ALIGN: the entry leaves the alignment
    kAlignLeft = 0,
    kAlignCenter = 1,
    kAlignRight = 2,
};

constexpr int32_t kStyleStackCapacity = 256;

struct StackEntry {
    int32_t code;
    int32_t arg1;
    int32_t arg2;
    int32_t arg3;
};

struct StyleStack {
    int32_t count;
    StackEntry entries[kStyleStackCapacity];  // entry 0 is the bottom
};

// The effective style of a run of text.
struct StyleRecord {
    int32_t align;    // StyleAlignment: 0 left, 1 center, 2 right
    int32_t heading;  // 1 inside H1-H6
    int32_t size;     // 1..7, default 3
    int32_t mono;     // 1 = monospaced
    int32_t bold;
    int32_t underline;  // 0 none, 1 underlined, 2 link
    int32_t italic;
    int32_t strike;
    int32_t sub;
    int32_t sup;
    int32_t indent;     // 0..7
    int32_t itemStart;  // 1 = first line of a list item
    int32_t listType;   // ListMarker
    int16_t listNumber;
    uint8_t reserved[2];  // always zero
};
static_assert(sizeof(StyleRecord) == 56, "StyleRecord is written byte for byte");

// The style of text outside every element.
StyleRecord defaultStyle();

// Two styles are equal when every field from align to itemStart is; the
// marker kind and the number count only on the first line of an item.
bool sameStyle(const StyleRecord& a, const StyleRecord& b);

void resetStack(StyleStack* s);

// The pushes return 0 (and change nothing) when the stack is full.
bool pushStyle(StyleStack* s, int32_t code);
bool pushStyleValue(StyleStack* s, int32_t code, int32_t arg1);
// weight < 100: bold unchanged; 100..199: not bold; 200 and above: bold.
bool pushFont(StyleStack* s, int32_t code, int32_t relative, int32_t size, int32_t weight);

// Removes the topmost entry with the code; the entries above move down.
void removeStyle(StyleStack* s, int32_t code);

// Pushes a list entry (DIR, MENU, OL, UL) with its marker kind and counter;
// an OL's counter is start - 1, so that its first item gets the number start
// (or 1 when start is 0).
bool openList(StyleStack* s, int32_t code, int32_t type, int32_t start);
// From the top: removes every item entry and the first list entry.
void closeList(StyleStack* s);
// Marks the items of the innermost list as starting (or pushes one item),
// sets the list's marker kind from an in-range type and advances an OL's
// counter (to number when it is not 0).
void openItem(StyleStack* s, int32_t type, int32_t number);
void closeItem(StyleStack* s);
void clearItemStart(StyleStack* s);

void openDefinition(StyleStack* s);       // DD
void closeDefinition(StyleStack* s);      // DT
void closeDefinitionList(StyleStack* s);  // end of DL

void closeTable(StyleStack* s);
void closeCell(StyleStack* s);
void closeRow(StyleStack* s);
// Removes the topmost heading or paragraph entry.
void closeHeading(StyleStack* s);

// The number of open lists and definition lists.
int32_t listDepth(const StyleStack* s);

StyleRecord computeStyle(const StyleStack* s);

// Recomputes the style; false when it equals *current, else stores it in
// *current and returns true.
bool updateStyle(const StyleStack* s, StyleRecord* current);

}  // namespace norvo
