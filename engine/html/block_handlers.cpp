/*
 * Handles the tags that need memory across tags or that swallow the input after them. Table tags
 * close styles left open, queue line breaks and move a per-level state that decides whether a
 * shaded rule is drawn; BR consults the same state. The readers loop over the shared source
 * themselves, several of them using the text chunk as scratch, and those that look at tags
 * overwrite the context's current tag. A failed write comes back as false, in several handlers
 * only after the remaining state changes have been made.
 */
#include "engine/html/block_handlers.h"

#include "engine/html/lexer.h"
#include "engine/html/link_registry.h"
#include "engine/html/page_references.h"
#include "engine/html/text_emit.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

// Thickness of the rules of a bordered table.
constexpr int32_t kTableEdgeRule = 3;  // before the first and after the last row
constexpr int32_t kRowRule = 2;        // between rows
constexpr int32_t kCellRule = 1;       // between cells

// The border number does not set the rule thickness; the code here only asks whether it is zero.
constexpr uint8_t kMaxTableBorder = 15;

// The level of the innermost table with state, or -1.
int32_t tableLevel(const ParseContext* c) {
    // Depth 1 maps to index 0 and depth kTableLevels to the last slot. Callers must test for -1
    // before indexing the state arrays.
    return c->tables.tableDepth >= 1 && c->tables.tableDepth <= kTableLevels ? c->tables.tableDepth - 1 : -1;
}

// A full-width shaded rule between table parts.
bool tableRule(ParseContext* c, int32_t thickness) {
    // The breaks have to be written before the rule is appended, because the rule is recorded at
    // the current textPos.
    breakLineOnce(&c->text);
    if (!emitPendingBreaks(&c->text)) return false;
    if (!appendRuleItem(c, c->text.textPos, kRuleCenter, 1, thickness, kFullWidth)) return false;
    breakLineOnce(&c->text);
    return true;
}

// TABLE's BORDER: absent 0, empty 1, else its number clamped to 0..15.
uint8_t tableBorderOf(const char* b) {
    if (b == nullptr) return 0;
    // BORDER="" gives 1, BORDER="40" is cut to 15 and a negative number becomes 0, which means no
    // rules.
    const int32_t border = b[0] == 0 ? 1 : integerValue(b);
    return static_cast<uint8_t>(border < 0 ? 0 : (border > kMaxTableBorder ? kMaxTableBorder : border));
}

bool startTable(ParseContext* c) {
    breakParagraph(&c->text);
    const int32_t align = alignmentValue(&c->tag);
    pushStyleValue(c->styleStack, kStyleTable, align == kAlignUnchanged ? kAlignLeft : align);
    const uint8_t border = tableBorderOf(attributeValue(&c->tag, AttrBorder));
    const bool ok = border > 0 ? tableRule(c, kTableEdgeRule) : true;
    if (c->tables.tableDepth < 0xFFFF) c->tables.tableDepth += 1;  // deeper tables count as the deepest
    const int32_t level = tableLevel(c);
    if (level >= 0) {
        // A slot is reused by the next table at the same depth, so state and border are both set
        // afresh here.
        c->tables.tableState[level] = kTableStarted;
        c->tables.tableBorder[level] = border;
    }
    return ok;
}

bool endTable(ParseContext* c) {
    closeTable(c->styleStack);
    // A stray end tag outside any table still closes styles above, but must not take the depth
    // below 0.
    if (c->tables.tableDepth == 0) return true;
    const int32_t level = tableLevel(c);
    // Read before the depth drops; afterwards the level would be that of the enclosing table.
    const bool bordered = level >= 0 && c->tables.tableBorder[level] != 0;
    c->tables.tableDepth -= 1;
    const bool ok = bordered ? tableRule(c, kTableEdgeRule) : true;
    breakParagraphAfter(&c->text);
    return ok;
}

bool startRow(ParseContext* c) {
    // Covers a row whose end tag was omitted.
    closeRow(c->styleStack);
    bool ok = true;
    const int32_t level = tableLevel(c);
    if (level >= 0) {
        // Any state but started means an earlier row or cell exists, so a separator is due. The
        // in-row state set next keeps the row's first cell from adding a cell rule directly below
        // it.
        if (c->tables.tableState[level] != kTableStarted && c->tables.tableBorder[level] != 0)
            ok = tableRule(c, kRowRule);
        c->tables.tableState[level] = kTableInRow;
    }
    breakLine(&c->text);
    const int32_t align = alignmentValue(&c->tag);
    // A row without its own alignment pushes nothing, whereas a cell pushes its style regardless.
    if (align != kAlignUnchanged) pushStyleValue(c->styleStack, kStyleRow, align);
    return ok;
}

bool startCell(ParseContext* c, int32_t element) {
    closeCell(c->styleStack);
    bool ok = true;
    const int32_t level = tableLevel(c);
    if (level >= 0) {
        const uint8_t state = c->tables.tableState[level];
        // In a bordered table the tags TABLE, TR, TD, TD move the state from started to in-row to
        // in-cell, so only the second TD draws a rule, of thickness 1.
        if (state != kTableStarted && state != kTableInRow && c->tables.tableBorder[level] != 0)
            ok = tableRule(c, kCellRule);
        c->tables.tableState[level] = kTableInCell;
    }
    breakLine(&c->text);
    pushStyleValue(c->styleStack, element == ElemTh ? kStyleHeaderCell : kStyleCell, alignmentValue(&c->tag));
    return ok;
}

// The end tag of a row or cell.
void endPart(ParseContext* c, int32_t element) {
    if (element == ElemTr)
        closeRow(c->styleStack);
    else
        closeCell(c->styleStack);
    const int32_t level = tableLevel(c);
    // Neither started nor in-cell: the next row or cell draws its separator, and a BR before it is
    // ignored.
    if (level >= 0) c->tables.tableState[level] = kTableAfterPart;
    breakLine(&c->text);
}

}  // namespace

bool tableTag(ParseContext* c, int32_t element, bool isEnd) {
    if (element == ElemTable) return isEnd ? endTable(c) : startTable(c);
    if (isEnd) {
        endPart(c, element);
        return true;
    }
    // Whatever is not TABLE or TR is treated as a cell, so callers must pass only the four table
    // elements.
    return element == ElemTr ? startRow(c) : startCell(c, element);
}

void lineBreak(ParseContext* c) {
    const int32_t level = tableLevel(c);
    // Tables nested too deep have no state to consult, so their BR counts as it does outside
    // tables.
    if (c->tables.tableDepth == 0 || level < 0 || c->tables.tableState[level] == kTableInCell) {
        c->text.pendingNewlines += 1;
        c->text.spaceState = 1;
    }
}

bool frameScan(ParseContext* c) {
    // The scan runs even if this flush fails; the result is kept and returned at the end.
    const bool ok = flushOutput(&c->text);
    bool haveFirst = false;
    uint32_t first = 0;
    for (;;) {
        const int32_t ch = skipSpace(&c->source);
        if (ch == kEnd) break;
        if (ch != '<') continue;
        readTag(&c->source, &c->tag);
        const ElementLookup e = lookupElement(c->tag.tagName);
        if (e.code != ElemFrame || e.isEnd) continue;
        const char* src = attributeValue(&c->tag, AttrSrc);
        char address[kAddressCapacity];
        if (src == nullptr || !resolveAddress(c, src, address)) continue;
        uint32_t offset = 0;
        // addFramePage stands on the left of the test so that it runs for each resolved frame;
        // haveFirst only limits which offset is remembered.
        if (addFramePage(c, c->page.pageDepth, address, &offset) && !haveFirst) {
            haveFirst = true;
            first = offset;
        }
    }
    // Without a frame the page keeps its "no first frame".
    if (haveFirst && c->registry.currentPage != -1)
        setFirstFrame(c, static_cast<uint32_t>(c->registry.currentPage), first);
    return ok;
}

void readTitle(ParseContext* c) {
    // Leaves one byte of titleText for the terminating zero.
    constexpr uint32_t kKept = kTitleSize - 1;
    int32_t spaceState = 1;
    TextRun run = readText(&c->source, &spaceState, reinterpret_cast<uint8_t*>(c->page.titleText), kKept);
    c->page.titleText[run.count] = 0;
    bool full = run.count == kKept;
    // A full buffer means the text may go on, so the rest is read into the chunk and dropped. A
    // title that exactly fills the buffer passes through here as well.
    while (full) {
        run = readText(&c->source, &spaceState, c->text.chunk, kTextChunkSize);
        full = run.count == kTextChunkSize;
    }
    // The reader consumed the "<"; it is put back so that the following tag is parsed normally.
    if (run.terminator == '<') pushBack(&c->source, 1);
}

void bookmarkBlock(ParseContext* c) {
    // Taken from the tag before the loop, since readTag overwrites it. With several TYPE
    // attributes the last recognised value wins; with none, kind stays 0 and the block is consumed
    // without adding links.
    uint8_t kind = 0;
    for (int32_t i = 0; i < c->tag.attrCount; ++i)
        if (attributeCodeAt(&c->tag, i) == AttrType) {
            if (namesEqual(c->tag.attrs[i].value, "GLOBAL"))
                kind = kLinkGlobalBookmark;
            else if (namesEqual(c->tag.attrs[i].value, "DOCUMENT"))
                kind = kLinkDocumentBookmark;
        }
    int32_t spaceState = 1;
    for (;;) {
        const TextRun run = readText(&c->source, &spaceState, c->text.chunk, kTextChunkSize);
        if (run.terminator == kEnd) return;
        // A full chunk is not the end of the text, so no tag is read yet.
        if (run.count == kTextChunkSize) continue;
        readTag(&c->source, &c->tag);
        const ElementLookup e = lookupElement(c->tag.tagName);
        if (e.code == ElemXNorvo && e.isEnd) return;
        if (kind == 0 || e.code != ElemA || e.isEnd) continue;
        const char* href = attributeValue(&c->tag, AttrHref);
        if (href == nullptr) continue;
        char path[kAddressCapacity], fragment[kAddressCapacity];
        if (linkTargetOf(c, href, path, fragment) != LinkTarget::Found) continue;
        // The counters below rise only for links that were really added.
        if (!addLink(c, 0, 0, kind, path, fragment)) continue;
        if (kind == kLinkGlobalBookmark)
            c->registry.globalLinkCount += 1;
        else
            c->registry.documentLinkCount += 1;
    }
}

bool literalBlock(ParseContext* c, StyleRecord* style) {
    pushStyle(c->styleStack, kStyleXmp);
    breakParagraph(&c->text);
    // Runs after the push so that the XMP style is in force before the first literal byte is
    // appended.
    bool ok = flushStyle(c, style);
    // The initial terminator 0 lets the first read happen; a 0 afterwards means more content
    // follows, and any other value ends the loop.
    for (TextRun run{0, 0}; ok && run.terminator == 0;) {
        run = readLiteral(&c->source, c->text.chunk, kTextChunkSize);
        ok = appendText(&c->text, run.count);
    }
    // Also reached after a failed write, so the pushed style does not stay on the stack.
    removeStyle(c->styleStack, kStyleXmp);
    breakParagraphAfter(&c->text);
    return ok;
}

bool plainText(ParseContext* c, StyleRecord* style) {
    resetStack(c->styleStack);
    // Breaks still pending belong to the text before this point and go out before the default
    // style is recorded.
    if (!emitPendingBreaks(&c->text)) return false;
    *style = defaultStyle();
    c->text.prevItemStart = 0;
    if (!writeStyleEntry(&c->text, *style)) return false;
    for (;;) {
        const TextRun run = readPreformatted(&c->source, c->text.chunk, kTextChunkSize);
        if (!appendText(&c->text, run.count)) return false;
        if (run.terminator == kEnd) break;
        // The reader consumed this "<", so it is written back as text: "a<b" is appended as "a",
        // "<" and "b". chunk[0] can be reused because the run was appended just above.
        if (run.terminator == '<' && run.count < kTextChunkSize) {
            c->text.chunk[0] = '<';
            if (!appendText(&c->text, 1)) return false;
        }
    }
    // The page ends here, so buffered text is written out now.
    return flushOutput(&c->text);
}

}  // namespace norvo
