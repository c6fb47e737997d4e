/*
 * Keeps the open markup elements as a stack of codes with up to three arguments and derives the
 * current text style from it. Opening functions push entries or adjust existing ones. Closing
 * functions either take out single entries, so that overlapping markup survives, or cut the stack
 * back to a table, row or cell. No style is stored in the stack: computeStyle replays the entries
 * from bottom to top, and updateStyle compares the result with the caller's record, so it has to
 * run after stack changes for them to show.
 */
#include "engine/html/style_stack.h"

namespace norvo {

namespace {

// Definition lists are left out on purpose: they have no marker or counter, and their own
// functions handle them.
bool isListCode(int32_t code) {
    return code == kStyleDir || code == kStyleMenu || code == kStyleOrderedList ||
           code == kStyleUnorderedList;
}

bool push(StyleStack* s, StackEntry e) {
    if (s->count >= kStyleStackCapacity) return false;
    s->entries[s->count++] = e;
    return true;
}

// Closes the gap by shifting the later entries down, which keeps their order. The index must be
// below count. Callers that go on scanning downwards stay correct, because the entries that move
// have already been visited.
void removeAt(StyleStack* s, int32_t i) {
    for (int32_t j = i; j + 1 < s->count; ++j) s->entries[j] = s->entries[j + 1];
    --s->count;
}

// The index of the innermost list entry, or -1.
int32_t innermostList(const StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0; --i)
        if (isListCode(s->entries[i].code)) return i;
    return -1;
}

// The topmost item entry above the innermost list (or anywhere without a
// list), or -1.
int32_t innermostItem(const StyleStack* s) {
    // Stopping at the first list keeps an item of an outer list out of reach while an inner list
    // is open.
    for (int32_t i = s->count - 1; i >= 0 && !isListCode(s->entries[i].code); --i)
        if (s->entries[i].code == kStyleItem) return i;
    return -1;
}

// Takes 64 bits so that a relative size can be added to the current one without overflow before it
// is limited to 1..7.
int32_t clampSize(int64_t v) { return v < 1 ? 1 : (v > 7 ? 7 : static_cast<int32_t>(v)); }

int32_t deeper(int32_t indent) { return indent < 7 ? indent + 1 : 7; }

// The size rule of BASEFONT and FONT: arg2 0 changes nothing.
void applySize(StyleRecord* r, const StackEntry& e) {
    if (e.arg2 == 0) return;
    // With arg1 zero, arg2 is the size itself; otherwise it is a step from the size so far. From
    // size 3, a step of 2 gives 5 and a step of 6 gives 9, cut to 7.
    r->size = clampSize(e.arg1 == 0 ? e.arg2 : static_cast<int64_t>(r->size) + e.arg2);
}

// A marker kind in range for the list, or -1.
int32_t markerFor(int32_t code, int32_t type) {
    // The range tests rely on the marker constants of each list family being consecutive.
    if (code == kStyleOrderedList) return type >= kMarkerUpperAlpha && type <= kMarkerNumber ? type : -1;
    return type >= kMarkerDisc && type <= kMarkerSquare ? type : -1;
}

int32_t defaultMarker(int32_t code) { return code == kStyleOrderedList ? kMarkerNumber : kMarkerDisc; }

int32_t low16(int32_t v) { return static_cast<int32_t>(static_cast<uint16_t>(v)); }

}  // namespace

StyleRecord defaultStyle() {
    StyleRecord r{};
    r.size = 3;
    return r;
}

bool sameStyle(const StyleRecord& a, const StyleRecord& b) {
    if (a.align != b.align || a.heading != b.heading || a.size != b.size || a.mono != b.mono ||
        a.bold != b.bold || a.underline != b.underline || a.italic != b.italic || a.strike != b.strike ||
        a.sub != b.sub || a.sup != b.sup || a.indent != b.indent || a.itemStart != b.itemStart)
        return false;
    // Marker and number matter only where an item starts, so a changed counter alone does not
    // count as a new style in the middle of an item.
    if (a.itemStart != 1) return true;
    return a.listType == b.listType &&
           static_cast<uint16_t>(a.listNumber) == static_cast<uint16_t>(b.listNumber);
}

void resetStack(StyleStack* s) { s->count = 0; }

bool pushStyle(StyleStack* s, int32_t code) {
    if (s->count >= kStyleStackCapacity) return false;
    s->entries[s->count++].code = code;  // unused arguments keep their old values
    return true;
}

// Codes whose arg1 computeStyle reads belong here rather than in pushStyle, which would leave
// whatever an earlier entry had in that slot.
bool pushStyleValue(StyleStack* s, int32_t code, int32_t arg1) {
    if (s->count >= kStyleStackCapacity) return false;
    StackEntry& e = s->entries[s->count++];
    e.code = code;
    e.arg1 = arg1;
    return true;
}

bool pushFont(StyleStack* s, int32_t code, int32_t relative, int32_t size, int32_t weight) {
    // Weights below 100 become -1, which leaves boldness as it is; 100 to 199 switch it off and
    // 200 upwards switch it on.
    int32_t w = weight < 100 ? -1 : (weight < 200 ? 0 : 1);
    return push(s, StackEntry{code, relative, size, w});
}

// Takes out the innermost entry of that code and leaves those above it, so closing bold in bold,
// italic keeps italic. Without a match nothing changes.
void removeStyle(StyleStack* s, int32_t code) {
    for (int32_t i = s->count - 1; i >= 0; --i)
        if (s->entries[i].code == code) {
            removeAt(s, i);
            return;
        }
}

bool openList(StyleStack* s, int32_t code, int32_t type, int32_t start) {
    int32_t kind = markerFor(code, type);
    if (kind < 0) kind = defaultMarker(code);
    int32_t counter = 0;
    // The counter holds the number before the first item, since openItem increments it: start 5 is
    // stored as 4 and the first item becomes 5. A start whose low 16 bits are zero counts as
    // absent and numbering begins at 1.
    if (code == kStyleOrderedList && static_cast<uint16_t>(start) != 0)
        counter = static_cast<uint16_t>(static_cast<uint16_t>(start) - 1);
    return push(s, StackEntry{code, kind, counter, 0});
}

// Removes the innermost list and the items above it, while other entries such as fonts stay open.
// Without any list, every item entry goes.
void closeList(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0; --i) {
        int32_t code = s->entries[i].code;
        if (code == kStyleItem) {
            removeAt(s, i);
        } else if (isListCode(code)) {
            removeAt(s, i);
            return;
        }
    }
}

// Reuses an item still open in the same list instead of nesting a second one, so a missing end tag
// does not deepen the indent. The list index stays valid across the push, which only appends.
void openItem(StyleStack* s, int32_t type, int32_t number) {
    int32_t list = innermostList(s);
    bool metItem = false;
    for (int32_t i = s->count - 1; i > list; --i)
        if (s->entries[i].code == kStyleItem) {
            s->entries[i].arg1 = 1;
            metItem = true;
        }
    if (!metItem) pushStyleValue(s, kStyleItem, 1);
    if (list < 0) return;
    StackEntry& e = s->entries[list];
    int32_t kind = markerFor(e.code, type);
    // A valid marker type is written to the list entry and so also holds for later items.
    if (kind >= 0) e.arg1 = kind;
    // A non-zero number replaces the counter, otherwise it advances by one: after an item numbered
    // 7 the next is 8. Values wrap at 16 bits.
    if (e.code == kStyleOrderedList)
        e.arg2 = static_cast<uint16_t>(number) != 0 ? low16(number) : low16(e.arg2 + 1);
}

void closeItem(StyleStack* s) {
    int32_t i = innermostItem(s);
    if (i >= 0) removeAt(s, i);
}

// Ends the item's start state but keeps its entry, so the indent remains while the marker is no
// longer due.
void clearItemStart(StyleStack* s) {
    int32_t i = innermostItem(s);
    if (i >= 0) s->entries[i].arg1 = 0;
}

// Does nothing if a definition is already open in the innermost definition list, so definitions do
// not pile up indents.
void openDefinition(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0 && s->entries[i].code != kStyleDefinitionList; --i)
        if (s->entries[i].code == kStyleDefinition) return;
    pushStyle(s, kStyleDefinition);
}

void closeDefinition(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0 && s->entries[i].code != kStyleDefinitionList; --i)
        if (s->entries[i].code == kStyleDefinition) {
            removeAt(s, i);
            return;
        }
}

void closeDefinitionList(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0; --i) {
        int32_t code = s->entries[i].code;
        if (code == kStyleDefinition) {
            removeAt(s, i);
        } else if (code == kStyleDefinitionList) {
            removeAt(s, i);
            return;
        }
    }
}

void closeTable(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0; --i)
        if (s->entries[i].code == kStyleTable) {
            // Cutting the count drops the table and everything opened inside it, including
            // unclosed fonts and lists.
            s->count = i;
            return;
        }
}

void closeCell(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0; --i) {
        int32_t code = s->entries[i].code;
        // A row or table met first means no cell is open at this level; going on would close the
        // cell that encloses a nested table.
        if (code == kStyleRow || code == kStyleTable) return;
        if (code == kStyleCell || code == kStyleHeaderCell) {
            s->count = i;
            return;
        }
    }
}

void closeRow(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0; --i) {
        int32_t code = s->entries[i].code;
        if (code == kStyleTable) return;
        if (code == kStyleRow) {
            s->count = i;
            return;
        }
    }
}

void closeHeading(StyleStack* s) {
    for (int32_t i = s->count - 1; i >= 0; --i) {
        int32_t code = s->entries[i].code;
        // Any heading level or a paragraph matches, whichever is innermost, so the closing tag
        // need not agree with the opening one.
        if ((code >= kStyleH1 && code <= kStyleH6) || code == kStyleParagraph) {
            removeAt(s, i);
            return;
        }
    }
}

int32_t listDepth(const StyleStack* s) {
    int32_t n = 0;
    for (int32_t i = 0; i < s->count; ++i)
        if (isListCode(s->entries[i].code) || s->entries[i].code == kStyleDefinitionList) ++n;
    return n;
}

// Later entries override or add to earlier ones, so stack order decides the result.
StyleRecord computeStyle(const StyleStack* s) {
    StyleRecord r = defaultStyle();
    bool linkBelow = false;
    for (int32_t i = 0; i < s->count; ++i) {
        const StackEntry& e = s->entries[i];
        switch (e.code) {
            case kStyleLink:
                r.underline = 2;
                linkBelow = true;
                break;
            case kStyleAddress:
            case kStyleCite:
            case kStyleEm:
            case kStyleItalic:
            case kStyleVar:
                r.italic = 1;
                break;
            case kStyleBold:
            case kStyleStrong:
                r.bold = 1;
                break;
            case kStyleBaseFont:
                applySize(&r, e);
                break;
            case kStyleFont:
                applySize(&r, e);
                if (e.arg3 != -1) r.bold = e.arg3;
                break;
            case kStyleBig:
                r.size = r.size < 7 ? r.size + 1 : 7;
                break;
            case kStyleSmall:
                r.size = r.size > 1 ? r.size - 1 : 1;
                break;
            case kStyleBlockquote:
            case kStyleDefinition:
                r.indent = deeper(r.indent);
                break;
            case kStyleCenter:
                r.align = kAlignCenter;
                break;
            case kStyleCode:
            case kStyleKbd:
            case kStylePre:
            case kStyleTt:
            case kStyleXmp:
                r.mono = 1;
                break;
            case kStyleDir:
            case kStyleMenu:
            case kStyleOrderedList:
            case kStyleUnorderedList:
                r.indent = deeper(r.indent);
                // An inner list replaces the marker and number of the outer one; once it is
                // closed, the next replay yields the outer values again.
                r.listType = e.arg1;
                r.listNumber = static_cast<int16_t>(static_cast<uint16_t>(e.arg2));
                break;
            case kStyleDiv:
            case kStyleParagraph:
            case kStyleTable:
                if (e.arg1 != -1) r.align = e.arg1;
                break;
            case kStyleItem:
                r.indent = deeper(r.indent);
                r.itemStart = e.arg1 != 0 ? 1 : 0;
                break;
            case kStyleS:
            case kStyleStrike:
                r.strike = 1;
                break;
            case kStyleSub:
                r.sub = 1;
                break;
            case kStyleSup:
                r.sup = 1;
                break;
            case kStyleCell:
            case kStyleRow:
                // Rows and cells start from the default style, so fonts and indents opened outside
                // the table do not reach into it. A cell also discards its row's alignment.
                r = defaultStyle();
                if (e.arg1 != -1) r.align = e.arg1;
                break;
            case kStyleHeaderCell:
                r = defaultStyle();
                if (e.arg1 != -1) r.align = e.arg1;
                r.bold = 1;
                break;
            case kStyleUnderline:
                // An underline above a link must not replace the link's value 2 with 1.
                if (!linkBelow) r.underline = 1;
                break;
            default:
                if (e.code >= kStyleH1 && e.code <= kStyleH6) {
                    // Heading 1 gets size 7 and heading 6 gets 7 - 5 = 2, which requires the six
                    // codes to be consecutive.
                    r.size = 7 - (e.code - kStyleH1);
                    r.heading = 1;
                    if (e.arg1 != -1) r.align = e.arg1;
                }
                break;  // BLINK, DL and unknown codes have no effect
        }
    }
    return r;
}

bool updateStyle(const StyleStack* s, StyleRecord* current) {
    StyleRecord r = computeStyle(s);
    // On a match the caller's record is left untouched, so its marker and number may lag behind
    // the stack until an item starts.
    if (sameStyle(r, *current)) return false;
    *current = r;
    return true;
}

}  // namespace norvo
