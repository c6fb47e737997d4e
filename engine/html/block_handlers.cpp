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

constexpr uint8_t kMaxTableBorder = 15;

// The level of the innermost table with state, or -1.
int32_t tableLevel(const ParseContext* c) {
    return c->tableDepth >= 1 && c->tableDepth <= kTableLevels ? c->tableDepth - 1 : -1;
}

// A full-width shaded rule between table parts.
bool tableRule(ParseContext* c, int32_t thickness) {
    breakLineOnce(c);
    if (!emitPendingBreaks(c)) return false;
    if (!appendRuleItem(c, c->textPos, kRuleCenter, 1, thickness, kFullWidth)) return false;
    breakLineOnce(c);
    return true;
}

// TABLE's BORDER: absent 0, empty 1, else its number clamped to 0..15.
uint8_t tableBorderOf(const char* b) {
    if (b == nullptr) return 0;
    const int32_t border = b[0] == 0 ? 1 : integerValue(b);
    return static_cast<uint8_t>(border < 0 ? 0 : (border > kMaxTableBorder ? kMaxTableBorder : border));
}

bool startTable(ParseContext* c) {
    breakParagraph(c);
    const int32_t align = alignmentValue(c);
    pushStyleValue(c->styleStack, kStyleTable, align == kAlignUnchanged ? kAlignLeft : align);
    const uint8_t border = tableBorderOf(attributeValue(c, AttrBorder));
    const bool ok = border > 0 ? tableRule(c, kTableEdgeRule) : true;
    if (c->tableDepth < 0xFFFF) c->tableDepth += 1;  // deeper tables count as the deepest
    const int32_t level = tableLevel(c);
    if (level >= 0) {
        c->tableState[level] = kTableStarted;
        c->tableBorder[level] = border;
    }
    return ok;
}

bool endTable(ParseContext* c) {
    closeTable(c->styleStack);
    if (c->tableDepth == 0) return true;
    const int32_t level = tableLevel(c);
    const bool bordered = level >= 0 && c->tableBorder[level] != 0;
    c->tableDepth -= 1;
    const bool ok = bordered ? tableRule(c, kTableEdgeRule) : true;
    breakParagraphAfter(c);
    return ok;
}

bool startRow(ParseContext* c) {
    closeRow(c->styleStack);
    bool ok = true;
    const int32_t level = tableLevel(c);
    if (level >= 0) {
        if (c->tableState[level] != kTableStarted && c->tableBorder[level] != 0) ok = tableRule(c, kRowRule);
        c->tableState[level] = kTableInRow;
    }
    breakLine(c);
    const int32_t align = alignmentValue(c);
    if (align != kAlignUnchanged) pushStyleValue(c->styleStack, kStyleRow, align);
    return ok;
}

bool startCell(ParseContext* c, int32_t element) {
    closeCell(c->styleStack);
    bool ok = true;
    const int32_t level = tableLevel(c);
    if (level >= 0) {
        const uint8_t state = c->tableState[level];
        if (state != kTableStarted && state != kTableInRow && c->tableBorder[level] != 0)
            ok = tableRule(c, kCellRule);
        c->tableState[level] = kTableInCell;
    }
    breakLine(c);
    pushStyleValue(c->styleStack, element == ElemTh ? kStyleHeaderCell : kStyleCell, alignmentValue(c));
    return ok;
}

// The end tag of a row or cell.
void endPart(ParseContext* c, int32_t element) {
    if (element == ElemTr)
        closeRow(c->styleStack);
    else
        closeCell(c->styleStack);
    const int32_t level = tableLevel(c);
    if (level >= 0) c->tableState[level] = kTableAfterPart;
    breakLine(c);
}

}  // namespace

bool tableTag(ParseContext* c, int32_t element, bool isEnd) {
    if (element == ElemTable) return isEnd ? endTable(c) : startTable(c);
    if (isEnd) {
        endPart(c, element);
        return true;
    }
    return element == ElemTr ? startRow(c) : startCell(c, element);
}

void lineBreak(ParseContext* c) {
    const int32_t level = tableLevel(c);
    if (c->tableDepth == 0 || level < 0 || c->tableState[level] == kTableInCell) {
        c->pendingNewlines += 1;
        c->spaceState = 1;
    }
}

bool frameScan(ParseContext* c) {
    const bool ok = flushOutput(c);
    bool haveFirst = false;
    uint32_t first = 0;
    for (;;) {
        const int32_t ch = skipSpace(c);
        if (ch == kEnd) break;
        if (ch != '<') continue;
        readTag(c);
        const ElementLookup e = lookupElement(c->tagName);
        if (e.code != ElemFrame || e.isEnd) continue;
        const char* src = attributeValue(c, AttrSrc);
        char address[kAddressCapacity];
        if (src == nullptr || !resolveAddress(c, src, address)) continue;
        uint32_t offset = 0;
        if (addFramePage(c, c->pageDepth, address, &offset) && !haveFirst) {
            haveFirst = true;
            first = offset;
        }
    }
    // Without a frame the page keeps its "no first frame".
    if (haveFirst && c->currentPage != -1) setFirstFrame(c, static_cast<uint32_t>(c->currentPage), first);
    return ok;
}

void readTitle(ParseContext* c) {
    constexpr uint32_t kKept = kTitleSize - 1;
    int32_t spaceState = 1;
    TextRun run = readText(c, &spaceState, reinterpret_cast<uint8_t*>(c->titleText), kKept);
    c->titleText[run.count] = 0;
    bool full = run.count == kKept;
    while (full) {
        run = readText(c, &spaceState, c->chunk, kTextChunkSize);
        full = run.count == kTextChunkSize;
    }
    if (run.terminator == '<') pushBack(c, 1);
}

void bookmarkBlock(ParseContext* c) {
    uint8_t kind = 0;
    for (int32_t i = 0; i < c->attrCount; ++i)
        if (attributeCodeAt(c, i) == AttrType) {
            if (namesEqual(c->attrs[i].value, "GLOBAL"))
                kind = kLinkGlobalBookmark;
            else if (namesEqual(c->attrs[i].value, "DOCUMENT"))
                kind = kLinkDocumentBookmark;
        }
    int32_t spaceState = 1;
    for (;;) {
        const TextRun run = readText(c, &spaceState, c->chunk, kTextChunkSize);
        if (run.terminator == kEnd) return;
        if (run.count == kTextChunkSize) continue;
        readTag(c);
        const ElementLookup e = lookupElement(c->tagName);
        if (e.code == ElemXNorvo && e.isEnd) return;
        if (kind == 0 || e.code != ElemA || e.isEnd) continue;
        const char* href = attributeValue(c, AttrHref);
        if (href == nullptr) continue;
        char path[kAddressCapacity], fragment[kAddressCapacity];
        if (linkTargetOf(c, href, path, fragment) != LinkTarget::Found) continue;
        if (!addLink(c, 0, 0, kind, path, fragment)) continue;
        if (kind == kLinkGlobalBookmark)
            c->globalLinkCount += 1;
        else
            c->documentLinkCount += 1;
    }
}

bool literalBlock(ParseContext* c, StyleRecord* style) {
    pushStyle(c->styleStack, kStyleXmp);
    breakParagraph(c);
    bool ok = flushStyle(c, style);
    for (TextRun run{0, 0}; ok && run.terminator == 0;) {
        run = readLiteral(c, c->chunk, kTextChunkSize);
        ok = appendText(c, run.count);
    }
    removeStyle(c->styleStack, kStyleXmp);
    breakParagraphAfter(c);
    return ok;
}

bool plainText(ParseContext* c, StyleRecord* style) {
    resetStack(c->styleStack);
    if (!emitPendingBreaks(c)) return false;
    *style = defaultStyle();
    c->prevItemStart = 0;
    if (!writeStyleEntry(c, *style)) return false;
    for (;;) {
        const TextRun run = readPreformatted(c, c->chunk, kTextChunkSize);
        if (!appendText(c, run.count)) return false;
        if (run.terminator == kEnd) break;
        if (run.terminator == '<' && run.count < kTextChunkSize) {
            c->chunk[0] = '<';
            if (!appendText(c, 1)) return false;
        }
    }
    return flushOutput(c);
}

}  // namespace norvo
