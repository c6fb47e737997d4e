#include "engine/html/tag_handlers.h"

#include <cstdint>
#include <cstring>

#include "engine/html/lexer.h"
#include "engine/html/link_registry.h"
#include "engine/html/paths.h"
#include "engine/html/style_stack.h"
#include "engine/html/text_emit.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kChunkSize = kTextChunkSize;

// What one parsePage call keeps besides the context.
struct Dispatch {
    StyleRecord style;
    int preformatted;
    int inHead;
    int bodySeen;
    int pageEnded;  // FRAMESET: the page ends without a page end
};

bool isSpace(char ch) { return isWhiteSpace(static_cast<uint8_t>(ch)) != 0; }

bool hasNonSpace(const char* s) {
    for (; *s != 0; ++s)
        if (!isSpace(*s)) return true;
    return false;
}

bool sameKeyword(const char* a, const char* b) { return namesEqual(a, b) != 0; }

void copyBounded(char* out, const char* in, uint32_t size) {
    uint32_t i = 0;
    for (; i + 1 < size && in[i] != 0; ++i) out[i] = in[i];
    out[i] = 0;
}

int32_t attributeCodeAt(const ParseContext* c, int32_t i) { return lookupAttribute(c->attrs[i].name); }

// The level of the innermost table with state, or -1.
int32_t tableLevel(const ParseContext* c) {
    return c->tableDepth >= 1 && c->tableDepth <= kTableLevels ? c->tableDepth - 1 : -1;
}

// A SIZE value of BASEFONT and FONT: "+n" and "-n" are relative.
struct FontSize {
    int32_t relative;
    int32_t size;
};

FontSize fontSizeOf(const char* v) {
    FontSize f{0, 0};
    if (v == nullptr) return f;
    while (isSpace(*v)) ++v;
    if (*v == '+' || *v == '-') {
        f.relative = 1;
        f.size = integerValue(v + 1);
        if (*v == '-') f.size = f.size == INT32_MIN ? INT32_MAX : -f.size;
    } else {
        f.size = integerValue(v);
    }
    return f;
}

bool isEmptyValue(const char* v) {
    while (isSpace(*v)) ++v;
    return *v == 0;
}

// An HREF or SRC as the address of a page or image: resolved against the
// base and normalized. 0 when it cannot be resolved or names no file.
int resolveAddress(ParseContext* c, const char* reference, char* out) {
    if (!resolveReference(c->baseUrl, reference, out)) return 0;
    return normalizePath(out) != nullptr ? 1 : 0;
}

// An HREF as the target of a link: a fragment alone targets this page.
// -1 when it does not resolve (the link is dropped silently), 0 when the
// result cannot be split, else 1.
int linkTargetOf(ParseContext* c, const char* href, char* path, char* fragment) {
    if (href[0] == '#') {
        copyBounded(path, c->pagePath, kAddressCapacity);
        copyBounded(fragment, href + 1, kAddressCapacity);
        return 1;
    }
    char resolved[kAddressCapacity];
    if (!resolveAddress(c, href, resolved)) return -1;
    return splitFragment(resolved, path, fragment) ? 1 : 0;
}

int endLink(ParseContext* c) {
    if (c->linkStart == -1) return 1;
    uint32_t start = static_cast<uint32_t>(c->linkStart);
    uint32_t end = c->textPos;
    c->linkStart = -1;
    if (start == end && c->lastImagePos != -1 && start == static_cast<uint32_t>(c->lastImagePos))
        end = start + 1;
    char path[kAddressCapacity], fragment[kAddressCapacity];
    int r = linkTargetOf(c, c->linkTarget, path, fragment);
    if (r < 0) return 1;
    if (r == 0) return 0;
    if (c->linkTarget[0] != '#' && c->savedFromUrl != nullptr && std::strcmp(c->savedFromUrl, path) == 0)
        copyBounded(path, c->pagePath, kAddressCapacity);
    return addLink(c, start, end, 0, path, fragment);
}

int startAnchor(ParseContext* c) {
    removeStyle(c->styleStack, kStyleLink);
    if (attributeValue(c, AttrHref) != nullptr) pushStyle(c->styleStack, kStyleLink);
    const char* name = nullptr;
    for (int32_t i = 0; i < c->attrCount; ++i) {
        int32_t code = attributeCodeAt(c, i);
        const char* v = c->attrs[i].value;
        if (code == AttrHref) {
            if (c->linkStart != -1 && !endLink(c)) return 0;
            copyBounded(c->linkTarget, v, kAddressCapacity);
            c->linkStart = static_cast<int32_t>(c->textPos) + c->pendingNewlines;
        } else if (code == AttrName && hasNonSpace(v)) {
            name = v;
            c->anchorPos = static_cast<int32_t>(c->textPos) + c->pendingNewlines;
        }
    }
    if (name != nullptr) return addAnchor(c, static_cast<uint32_t>(c->anchorPos), name);
    return 1;
}

void setBase(ParseContext* c) {
    for (int32_t i = 0; i < c->attrCount; ++i)
        if (attributeCodeAt(c, i) == AttrHref && classifyPath(c->attrs[i].value) != RelativeReference) {
            copyBounded(c->baseUrl, c->attrs[i].value, kAddressCapacity);
            normalizePath(c->baseUrl);
            return;
        }
}

void baseFont(ParseContext* c) {
    FontSize f = fontSizeOf(attributeValue(c, AttrSize));
    removeStyle(c->styleStack, kStyleBaseFont);
    pushFont(c->styleStack, kStyleBaseFont, f.relative, f.size, 0);
}

void font(ParseContext* c) {
    FontSize f{0, 0};
    int32_t weight = 0;
    for (int32_t i = 0; i < c->attrCount; ++i) {
        int32_t code = attributeCodeAt(c, i);
        const char* v = c->attrs[i].value;
        if (code == AttrSize && !isEmptyValue(v))
            f = fontSizeOf(v);
        else if (code == AttrWeight)
            weight = integerValue(v);
    }
    pushFont(c->styleStack, kStyleFont, f.relative, f.size, weight);
}

void startList(ParseContext* c, int32_t styleCode) {
    if (listDepth(c->styleStack) == 0)
        breakParagraph(c);
    else
        breakLine(c);
    int32_t start = 0, type = -1;
    for (int32_t i = 0; i < c->attrCount; ++i) {
        int32_t code = attributeCodeAt(c, i);
        if (code == AttrStart)
            start = integerValue(c->attrs[i].value);
        else if (code == AttrType)
            type = listTypeValue(c->attrs[i].value);
    }
    openList(c->styleStack, styleCode, type, start);
}

void endList(ParseContext* c) {
    if (listDepth(c->styleStack) == 1)
        breakParagraphAfter(c);
    else
        breakLine(c);
    closeList(c->styleStack);
}

void listItem(ParseContext* c, bool isEnd) {
    breakLine(c);
    if (isEnd) {
        closeItem(c->styleStack);
        return;
    }
    int32_t number = 0, type = -1;
    for (int32_t i = 0; i < c->attrCount; ++i) {
        int32_t code = attributeCodeAt(c, i);
        if (code == AttrStart)
            number = integerValue(c->attrs[i].value);
        else if (code == AttrType)
            type = listTypeValue(c->attrs[i].value);
    }
    openItem(c->styleStack, type, number);
}

int horizontalRule(ParseContext* c, StyleRecord* style) {
    uint32_t align = 0, noShade = 0;
    int32_t size = 2, width = -100;
    for (int32_t i = 0; i < c->attrCount; ++i) {
        int32_t code = attributeCodeAt(c, i);
        const char* v = c->attrs[i].value;
        if (code == AttrAlign) {
            align = sameKeyword(v, "RIGHT") ? 1 : (sameKeyword(v, "LEFT") ? 2 : 0);
        } else if (code == AttrNoshade) {
            noShade = 1;
        } else if (code == AttrSize) {
            size = integerValue(v);
            if (size < 1) size = 2;
        } else if (code == AttrWidth) {
            width = integerValue(v);
            if (width < 0)
                width = -100;
            else if (std::strchr(v, '%') != nullptr)
                width = width <= 100 ? -width : -100;
        }
    }
    breakLine(c);
    if (!flushStyle(c, style)) return 0;
    if (!appendRuleItem(c, c->textPos, align, noShade, size, width)) return 0;
    addLineBreak(c);
    return 1;
}

int image(ParseContext* c, StyleRecord* style) {
    StyleRecord current = computeStyle(c->styleStack);
    uint32_t align = current.align == 1 ? 2 : (current.align == 2 ? 1 : 0);
    const char* alt = nullptr;
    const char* src = nullptr;
    int32_t border = 0;
    for (int32_t i = 0; i < c->attrCount; ++i) {
        int32_t code = attributeCodeAt(c, i);
        const char* v = c->attrs[i].value;
        if (code == AttrAlign) {
            if (sameKeyword(v, "CENTER"))
                align = 2;
            else if (sameKeyword(v, "RIGHT"))
                align = 1;
            else if (sameKeyword(v, "LEFT"))
                align = 0;
        } else if (code == AttrAlt) {
            alt = v;
        } else if (code == AttrSrc) {
            src = v;
        } else if (code == AttrBorder) {
            border = integerValue(v);
            border = border < 0 ? 0 : (border > 3 ? 3 : border);
        }
    }
    if (c->options.includeImages && src != nullptr) {
        if (!flushStyle(c, style)) return 0;
        breakLine(c);
        if (!flushStyle(c, style)) return 0;
        char address[kAddressCapacity];
        if (!resolveAddress(c, src, address)) return 1;  // the tag is ignored, its ALT included
        if (!appendImageRefItem(c, c->textPos, align, static_cast<uint32_t>(border), address,
                                static_cast<uint32_t>(std::strlen(address)), nullptr))
            return 0;
        c->lastImagePos = static_cast<int32_t>(c->textPos);
        addLineBreak(c);
    }
    if (c->options.includeAltText && alt != nullptr) {
        if (!flushStyle(c, style)) return 0;
        breakLineOnce(c);
        return emitAltText(c, alt);
    }
    return 1;
}

// A full-width shaded rule between table parts.
int tableRule(ParseContext* c, int32_t thickness) {
    breakLineOnce(c);
    if (!emitPendingBreaks(c)) return 0;
    if (!appendRuleItem(c, c->textPos, 0, 1, thickness, -100)) return 0;
    breakLineOnce(c);
    return 1;
}

int table(ParseContext* c, int32_t element, bool isEnd) {
    StyleStack* s = c->styleStack;
    int32_t level = tableLevel(c);
    if (element == ElemTable) {
        if (isEnd) {
            closeTable(s);
            if (c->tableDepth == 0) return 1;
            bool bordered = level >= 0 && c->tableBorder[level] != 0;
            c->tableDepth -= 1;
            int ok = bordered ? tableRule(c, 3) : 1;
            breakParagraphAfter(c);
            return ok;
        }
        breakParagraph(c);
        int32_t align = alignmentValue(c);
        pushStyleValue(s, kStyleTable, align == -1 ? 0 : align);
        const char* b = attributeValue(c, AttrBorder);
        int32_t border = 0;
        if (b != nullptr) {
            border = b[0] == 0 ? 1 : integerValue(b);
            border = border < 0 ? 0 : (border > 15 ? 15 : border);
        }
        int ok = border > 0 ? tableRule(c, 3) : 1;
        if (c->tableDepth < 0xFFFF) c->tableDepth += 1;  // deeper tables count as the deepest
        level = tableLevel(c);
        if (level >= 0) {
            c->tableState[level] = kTableStarted;
            c->tableBorder[level] = static_cast<uint8_t>(border);
        }
        return ok;
    }
    if (isEnd) {
        if (element == ElemTr)
            closeRow(s);
        else
            closeCell(s);
        if (level >= 0) c->tableState[level] = kTableAfterPart;
        breakLine(c);
        return 1;
    }
    int ok = 1;
    if (element == ElemTr) {
        closeRow(s);
        if (level >= 0) {
            if (c->tableState[level] != kTableStarted && c->tableBorder[level] != 0) ok = tableRule(c, 2);
            c->tableState[level] = kTableInRow;
        }
        breakLine(c);
        int32_t align = alignmentValue(c);
        if (align != -1) pushStyleValue(s, kStyleRow, align);
        return ok;
    }
    closeCell(s);
    if (level >= 0) {
        uint8_t state = c->tableState[level];
        if (state != kTableStarted && state != kTableInRow && c->tableBorder[level] != 0)
            ok = tableRule(c, 1);
        c->tableState[level] = kTableInCell;
    }
    breakLine(c);
    pushStyleValue(s, element == ElemTh ? kStyleHeaderCell : kStyleCell, alignmentValue(c));
    return ok;
}

void lineBreak(ParseContext* c) {
    int32_t level = tableLevel(c);
    if (c->tableDepth == 0 || level < 0 || c->tableState[level] == kTableInCell) {
        c->pendingNewlines += 1;
        c->spaceState = 1;
    }
}

// FRAMESET: the rest of the page is scanned for frames, which become pages
// of this page's depth (a page already listed keeps its one entry); the
// first is the page's first frame.
int frameScan(ParseContext* c) {
    int ok = flushOutput(c);
    bool haveFirst = false;
    uint32_t first = 0;
    for (;;) {
        int32_t ch = skipSpace(c);
        if (ch == kEnd) break;
        if (ch != '<') continue;
        readTag(c);
        ElementLookup e = lookupElement(c->tagName);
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

void title(ParseContext* c) {
    int32_t spaceState = 1;
    TextRun run = readText(c, &spaceState, reinterpret_cast<uint8_t*>(c->titleText), 255);
    c->titleText[run.count] = 0;
    bool full = run.count == 255;
    while (full) {
        run = readText(c, &spaceState, c->chunk, kChunkSize);
        full = run.count == kChunkSize;
    }
    if (run.terminator == '<') pushBack(c, 1);
}

// X-NORVO: links of a GLOBAL or DOCUMENT block become bookmarks; nothing of
// the block reaches the text.
void bookmarkBlock(ParseContext* c) {
    uint8_t kind = 0;
    for (int32_t i = 0; i < c->attrCount; ++i)
        if (attributeCodeAt(c, i) == AttrType) {
            if (sameKeyword(c->attrs[i].value, "GLOBAL"))
                kind = kLinkGlobalBookmark;
            else if (sameKeyword(c->attrs[i].value, "DOCUMENT"))
                kind = kLinkDocumentBookmark;
        }
    int32_t spaceState = 1;
    for (;;) {
        TextRun run = readText(c, &spaceState, c->chunk, kChunkSize);
        if (run.terminator == kEnd) return;
        if (run.count == kChunkSize) continue;
        readTag(c);
        ElementLookup e = lookupElement(c->tagName);
        if (e.code == ElemXNorvo && e.isEnd) return;
        if (kind == 0 || e.code != ElemA || e.isEnd) continue;
        const char* href = attributeValue(c, AttrHref);
        if (href == nullptr) continue;
        char path[kAddressCapacity], fragment[kAddressCapacity];
        if (linkTargetOf(c, href, path, fragment) != 1) continue;
        if (!addLink(c, 0, 0, kind, path, fragment)) continue;
        if (kind == kLinkGlobalBookmark)
            c->globalLinkCount += 1;
        else
            c->documentLinkCount += 1;
    }
}

int literalBlock(ParseContext* c, StyleRecord* style) {
    pushStyle(c->styleStack, kStyleXmp);
    breakParagraph(c);
    int ok = flushStyle(c, style);
    for (TextRun run{0, 0}; ok && run.terminator == 0;) {
        run = readLiteral(c, c->chunk, kTextChunkSize);
        ok = appendText(c, run.count);
    }
    removeStyle(c->styleStack, kStyleXmp);
    breakParagraphAfter(c);
    return ok;
}

int plainText(ParseContext* c, Dispatch* d) {
    resetStack(c->styleStack);
    if (!emitPendingBreaks(c)) return 0;
    d->style = defaultStyle();
    c->prevItemStart = 0;
    if (!writeStyleEntry(c, d->style)) return 0;
    for (;;) {
        TextRun run = readPreformatted(c, c->chunk, kChunkSize);
        if (!appendText(c, run.count)) return 0;
        if (run.terminator == kEnd) break;
        if (run.terminator == '<' && run.count < kChunkSize) {
            c->chunk[0] = '<';
            if (!appendText(c, 1)) return 0;
        }
    }
    return flushOutput(c);
}

// A "saved from url=" comment names the address the page was saved from;
// links to it are links into the page.
void savedFromCheck(ParseContext* c) {
    if (c->attrCount < 1) return;
    const char* text = c->attrs[0].value;
    static const char kPrefix[] = "saved from url=";
    if (std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return;
    if (c->savedFromUrl != nullptr) c->host->free(c->host->userData, c->savedFromUrl);
    c->savedFromUrl = nullptr;
    const char* http = std::strstr(text, "http:");
    if (http == nullptr) return;
    uint32_t n = static_cast<uint32_t>(std::strlen(http));
    while (n > 0 && (http[n - 1] == '-' || isSpace(http[n - 1]))) --n;
    char* copy = static_cast<char*>(c->host->alloc(c->host->userData, n + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, http, n);
    copy[n] = 0;
    c->savedFromUrl = copy;
}

// Runs the handler of one element. 0 when the handler failed; the
// dispatcher goes on regardless.
int handle(ParseContext* c, Dispatch* d, ElementLookup e) {
    StyleStack* s = c->styleStack;
    bool end = e.isEnd != 0;
    auto push = [&](int32_t code) {
        if (end)
            removeStyle(s, code);
        else
            pushStyle(s, code);
    };
    switch (e.code) {
        case ElemA:
            if (!end) return startAnchor(c);
            removeStyle(s, kStyleLink);
            return endLink(c);
        case ElemAddress:
            push(kStyleAddress);
            breakLineOnce(c);
            return 1;
        case ElemApplet:
        case ElemScript:
        case ElemServer:
        case ElemStyle:
        case ElemNoframes:
            return skipToEndTag(c, e.code, e.isEnd);
        case ElemB:
            push(kStyleBold);
            return 1;
        case ElemBig:
            push(kStyleBig);
            return 1;
        case ElemBlink:
            push(kStyleBlink);
            return 1;
        case ElemCite:
            push(kStyleCite);
            return 1;
        case ElemCode:
            push(kStyleCode);
            return 1;
        case ElemEm:
            push(kStyleEm);
            return 1;
        case ElemI:
            push(kStyleItalic);
            return 1;
        case ElemKbd:
            push(kStyleKbd);
            return 1;
        case ElemS:
            push(kStyleS);
            return 1;
        case ElemSmall:
            push(kStyleSmall);
            return 1;
        case ElemStrike:
            push(kStyleStrike);
            return 1;
        case ElemStrong:
            push(kStyleStrong);
            return 1;
        case ElemSub:
            push(kStyleSub);
            return 1;
        case ElemSup:
            push(kStyleSup);
            return 1;
        case ElemTt:
            push(kStyleTt);
            return 1;
        case ElemU:
            push(kStyleUnderline);
            return 1;
        case ElemVar:
            push(kStyleVar);
            return 1;
        case ElemBase:
            setBase(c);
            return 1;
        case ElemBasefont:
            baseFont(c);
            return 1;
        case ElemBlockquote:
            push(kStyleBlockquote);
            breakParagraphAfter(c);
            return 1;
        case ElemBody:
            d->inHead = 0;
            d->bodySeen = 1;
            return 1;
        case ElemBr:
            if (!end) lineBreak(c);
            return 1;
        case ElemCenter:
            push(kStyleCenter);
            breakLineOnce(c);
            return 1;
        case ElemDd:
            if (!end) {
                openDefinition(s);
                breakLineOnce(c);
            }
            return 1;
        case ElemDir:
            return end ? (endList(c), 1) : (startList(c, kStyleDir), 1);
        case ElemMenu:
            return end ? (endList(c), 1) : (startList(c, kStyleMenu), 1);
        case ElemOl:
            return end ? (endList(c), 1) : (startList(c, kStyleOrderedList), 1);
        case ElemUl:
            return end ? (endList(c), 1) : (startList(c, kStyleUnorderedList), 1);
        case ElemDiv: {
            removeStyle(s, kStyleDiv);
            int32_t align = end ? -1 : alignmentValue(c);
            if (align != -1) pushStyleValue(s, kStyleDiv, align);
            breakLineOnce(c);
            return 1;
        }
        case ElemDl:
            if (!end) {
                if (listDepth(s) > 0)
                    breakLine(c);
                else
                    breakParagraph(c);
                pushStyle(s, kStyleDefinitionList);
            } else {
                int32_t depth = listDepth(s);
                closeDefinitionList(s);
                if (depth == 1)
                    breakParagraphAfter(c);
                else
                    breakLine(c);
            }
            breakLineOnce(c);
            return 1;
        case ElemDt:
            if (!end) {
                closeDefinition(s);
                breakLineOnce(c);
            }
            return 1;
        case ElemFont:
            if (end)
                removeStyle(s, kStyleFont);
            else
                font(c);
            return 1;
        case ElemFrameset:
            d->pageEnded = 1;
            return frameScan(c);
        case ElemH1:
        case ElemH2:
        case ElemH3:
        case ElemH4:
        case ElemH5:
        case ElemH6: {
            int32_t code = kStyleH1 + (e.code - ElemH1);
            if (end) {
                removeStyle(s, code);
                breakParagraphAfter(c);
            } else {
                closeHeading(s);
                pushStyleValue(s, code, alignmentValue(c));
                breakParagraph(c);
            }
            return 1;
        }
        case ElemHead:
            if (end)
                d->inHead = 0;
            else if (!d->bodySeen)
                d->inHead = 1;
            return 1;
        case ElemHr:
            return horizontalRule(c, &d->style);
        case ElemImg:
        case ElemImage:
            return image(c, &d->style);
        case ElemLi:
            listItem(c, end);
            return 1;
        case ElemP: {
            closeHeading(s);
            int32_t align = end ? -1 : alignmentValue(c);
            if (align != -1) pushStyleValue(s, kStyleParagraph, align);
            breakParagraphAfter(c);
            return 1;
        }
        case ElemPlaintext:
            return plainText(c, d);
        case ElemPre:
            if (end) {
                removeStyle(s, kStylePre);
                breakParagraphAfter(c);
                d->preformatted = 0;
            } else {
                pushStyle(s, kStylePre);
                breakParagraph(c);
                d->preformatted = 1;
            }
            return 1;
        case ElemTable:
        case ElemTr:
        case ElemTd:
        case ElemTh:
            return table(c, e.code, end);
        case ElemTitle:
            if (!end) title(c);
            return 1;
        case ElemXNorvo:
            if (!end) bookmarkBlock(c);
            return 1;
        case ElemXmp:
            return literalBlock(c, &d->style);
        case ElemComment:
            savedFromCheck(c);
            return 1;
        default:
            return 1;  // known elements without an effect, and unknown names
    }
}

}  // namespace

int parsePage(ParseContext* c) {
    Dispatch d{};
    resetStack(c->styleStack);
    d.style = computeStyle(c->styleStack);
    c->prevItemStart = static_cast<uint32_t>(d.style.itemStart);
    for (;;) {
        TextRun run = d.preformatted ? readPreformatted(c, c->chunk, kChunkSize)
                                     : readText(c, &c->spaceState, c->chunk, kChunkSize);
        uint32_t n = run.count;
        if (run.terminator == kEnd) {
            finishPage(c, &d.style, n);
            break;
        }
        bool appended = false;
        if (n > 0 && !d.inHead) {
            if (!flushStyle(c, &d.style) || !appendText(c, n)) {
                finishPage(c, &d.style, n);
                break;
            }
            appended = true;
        }
        if (run.count == kChunkSize) continue;  // the chunk was full: no tag yet
        readTag(c);
        ElementLookup e = lookupElement(c->tagName);
        if (appended && e.code != ElemLi) clearItemStart(c->styleStack);
        handle(c, &d, e);
        if (d.pageEnded) break;
        if (c->writeFailed) {
            finishPage(c, &d.style, 0);
            break;
        }
    }
    return c->writeFailed ? 0 : 1;
}

}  // namespace norvo
