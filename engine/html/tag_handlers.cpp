#include "engine/html/tag_handlers.h"

#include <cstdint>
#include <cstring>

#include "engine/core/ascii.h"
#include "engine/html/block_handlers.h"
#include "engine/html/lexer.h"
#include "engine/html/link_registry.h"
#include "engine/html/page_references.h"
#include "engine/html/paths.h"
#include "engine/html/style_stack.h"
#include "engine/html/text_emit.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

// What one parsePage call keeps besides the context.
struct Dispatch {
    StyleRecord style;
    bool preformatted;
    bool inHead;
    bool bodySeen;
    bool pageEnded;  // FRAMESET: the page ends without a page end
};

constexpr int32_t kDefaultRuleSize = 2;  // HR without a usable SIZE
constexpr int32_t kMaxImageBorder = 3;

// Anchor names compare without regard to the case of ASCII letters.
bool sameAnchorName(const char* a, const char* b) {
    for (; *a != 0 && foldCase(*a) == foldCase(*b); ++a, ++b) {
    }
    return foldCase(*a) == foldCase(*b);
}

bool hasNonSpace(const char* s) {
    for (; *s != 0; ++s)
        if (!isWhiteSpace(*s)) return true;
    return false;
}

// A SIZE value of BASEFONT and FONT: "+n" and "-n" are relative.
struct FontSize {
    int32_t relative;
    int32_t size;
};

FontSize fontSizeOf(const char* v) {
    FontSize f{0, 0};
    if (v == nullptr) return f;
    while (isWhiteSpace(*v)) ++v;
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
    while (isWhiteSpace(*v)) ++v;
    return *v == 0;
}

// Registers the open link, if any, for the text from its start to here.
// False when its target cannot be split or the registry fails.
bool endLink(ParseContext* c) {
    if (c->page.linkStart == -1) return true;
    const uint32_t start = static_cast<uint32_t>(c->page.linkStart);
    uint32_t end = c->text.textPos;
    c->page.linkStart = -1;
    if (start == end && c->items.lastImagePos != -1 && start == static_cast<uint32_t>(c->items.lastImagePos))
        end = start + 1;  // a link around an image alone covers the image
    char path[kAddressCapacity], fragment[kAddressCapacity];
    const LinkTarget target = linkTargetOf(c, c->page.linkTarget, path, fragment);
    if (target == LinkTarget::Unresolved) return true;
    if (target == LinkTarget::TooLong) return false;
    if (c->page.linkTarget[0] != '#' && c->page.linkTarget[0] != 0 && c->page.savedFromUrl != nullptr &&
        std::strcmp(c->page.savedFromUrl, path) == 0)
        copyBounded(path, c->page.pagePath, kAddressCapacity - 1);
    return addLink(c, start, end, 0, path, fragment);
}

// Registers an ID's anchor where the next text would begin (see handle).
bool idAnchor(ParseContext* c, const char* id) {
    if (!hasNonSpace(id)) return true;
    const uint32_t position = c->text.textPos + static_cast<uint32_t>(c->text.pendingNewlines);
    return addAnchor(c, position, id, AnchorSource::Id);
}

bool anchor(ParseContext* c, bool isEnd) {
    removeStyle(c->styleStack, kStyleLink);
    if (isEnd) return endLink(c);
    if (attributeValue(&c->tag, AttrHref) != nullptr) pushStyle(c->styleStack, kStyleLink);
    const char* name = nullptr;
    const char* id = nullptr;
    uint32_t namePosition = 0;
    for (int32_t i = 0; i < c->tag.attrCount; ++i) {
        const int32_t code = attributeCodeAt(&c->tag, i);
        const char* v = c->tag.attrs[i].value;
        if (code == AttrHref) {
            if (c->page.linkStart != -1 && !endLink(c)) return false;
            copyBounded(c->page.linkTarget, v, kAddressCapacity - 1);
            c->page.linkStart = static_cast<int32_t>(c->text.textPos) + c->text.pendingNewlines;
        } else if (code == AttrName && hasNonSpace(v)) {
            name = v;
            namePosition = c->text.textPos + static_cast<uint32_t>(c->text.pendingNewlines);
        } else if (code == AttrId && id == nullptr) {
            id = v;
        }
    }
    bool ok = true;
    if (name != nullptr) ok = addAnchor(c, namePosition, name);
    // A NAME and an ID of one value are one anchor (both stand here).
    if (id != nullptr && (name == nullptr || !sameAnchorName(name, id))) ok = idAnchor(c, id) && ok;
    return ok;
}

void setBase(ParseContext* c) {
    for (int32_t i = 0; i < c->tag.attrCount; ++i)
        if (attributeCodeAt(&c->tag, i) == AttrHref &&
            classifyPath(c->tag.attrs[i].value) != RelativeReference) {
            copyBounded(c->page.baseUrl, c->tag.attrs[i].value, kAddressCapacity - 1);
            normalizePath(c->page.baseUrl);
            return;
        }
}

// BASEFONT, start or end tag: the entry is always pushed afresh on top.
void baseFont(ParseContext* c) {
    const FontSize f = fontSizeOf(attributeValue(&c->tag, AttrSize));
    removeStyle(c->styleStack, kStyleBaseFont);
    pushFont(c->styleStack, kStyleBaseFont, f.relative, f.size, 0);
}

void font(ParseContext* c, bool isEnd) {
    if (isEnd) {
        removeStyle(c->styleStack, kStyleFont);
        return;
    }
    FontSize f{0, 0};
    int32_t weight = 0;
    for (int32_t i = 0; i < c->tag.attrCount; ++i) {
        const int32_t code = attributeCodeAt(&c->tag, i);
        const char* v = c->tag.attrs[i].value;
        if (code == AttrSize && !isEmptyValue(v))
            f = fontSizeOf(v);
        else if (code == AttrWeight)
            weight = integerValue(v);
    }
    pushFont(c->styleStack, kStyleFont, f.relative, f.size, weight);
}

// The START and TYPE of a list or item: START 0 and TYPE -1 when absent.
struct ListAttributes {
    int32_t start;
    int32_t type;
};

ListAttributes listAttributesOf(const ParseContext* c) {
    ListAttributes a{0, -1};
    for (int32_t i = 0; i < c->tag.attrCount; ++i) {
        const int32_t code = attributeCodeAt(&c->tag, i);
        if (code == AttrStart)
            a.start = integerValue(c->tag.attrs[i].value);
        else if (code == AttrType)
            a.type = listTypeValue(c->tag.attrs[i].value);
    }
    return a;
}

// DIR, MENU, OL, UL: a list opens with an empty line and ends with one at
// the outermost level; nested lists only begin lines.
void list(ParseContext* c, int32_t styleCode, bool isEnd) {
    if (isEnd) {
        if (listDepth(c->styleStack) == 1)
            breakParagraphAfter(&c->text);
        else
            breakLine(&c->text);
        closeList(c->styleStack);
        return;
    }
    if (listDepth(c->styleStack) == 0)
        breakParagraph(&c->text);
    else
        breakLine(&c->text);
    const ListAttributes a = listAttributesOf(c);
    openList(c->styleStack, styleCode, a.type, a.start);
}

void listItem(ParseContext* c, bool isEnd) {
    if (isEnd) {
        closeItem(c->styleStack);
        return;
    }
    const ListAttributes a = listAttributesOf(c);
    openItem(c->styleStack, a.type, a.start);
}

void definitionList(ParseContext* c, bool isEnd) {
    StyleStack* s = c->styleStack;
    if (!isEnd) {
        if (listDepth(s) > 0)
            breakLine(&c->text);
        else
            breakParagraph(&c->text);
        pushStyle(s, kStyleDefinitionList);
        return;
    }
    const int32_t depth = listDepth(s);
    closeDefinitionList(s);
    if (depth == 1)
        breakParagraphAfter(&c->text);
    else
        breakLine(&c->text);
}

void heading(ParseContext* c, int32_t styleCode, bool isEnd) {
    if (isEnd) {
        removeStyle(c->styleStack, styleCode);
        return;
    }
    closeHeading(c->styleStack);
    pushStyleValue(c->styleStack, styleCode, alignmentValue(&c->tag));
}

// DIV and P: an aligned block; the end tag only ends it.
void alignedBlock(ParseContext* c, int32_t styleCode, bool isEnd) {
    if (styleCode == kStyleParagraph)
        closeHeading(c->styleStack);
    else
        removeStyle(c->styleStack, styleCode);
    const int32_t align = isEnd ? kAlignUnchanged : alignmentValue(&c->tag);
    if (align != kAlignUnchanged) pushStyleValue(c->styleStack, styleCode, align);
}

bool horizontalRule(ParseContext* c, StyleRecord* style) {
    uint32_t align = kRuleCenter, noShade = 0;
    int32_t size = kDefaultRuleSize, width = kFullWidth;
    for (int32_t i = 0; i < c->tag.attrCount; ++i) {
        const int32_t code = attributeCodeAt(&c->tag, i);
        const char* v = c->tag.attrs[i].value;
        if (code == AttrAlign) {
            align = namesEqual(v, "RIGHT") ? kRuleRight : (namesEqual(v, "LEFT") ? kRuleLeft : kRuleCenter);
        } else if (code == AttrNoshade) {
            noShade = 1;
        } else if (code == AttrSize) {
            size = integerValue(v);
            if (size < 1) size = kDefaultRuleSize;
        } else if (code == AttrWidth) {
            width = integerValue(v);
            if (width < 0)
                width = kFullWidth;
            else if (std::strchr(v, '%') != nullptr)
                width = width <= 100 ? percentOfWidth(width) : kFullWidth;
        }
    }
    breakLine(&c->text);
    if (!flushStyle(c, style)) return false;
    if (!appendRuleItem(c, c->text.textPos, align, noShade, size, width) || !settlePendingAnchors(c))
        return false;
    addLineBreak(&c->text);
    return true;
}

bool image(ParseContext* c, StyleRecord* style) {
    const StyleRecord current = computeStyle(c->styleStack);
    uint32_t align = current.align == kAlignCenter
                         ? kImageCenter
                         : (current.align == kAlignRight ? kImageRight : kImageLeft);
    const char* alt = nullptr;
    const char* src = nullptr;
    int32_t border = 0;
    for (int32_t i = 0; i < c->tag.attrCount; ++i) {
        const int32_t code = attributeCodeAt(&c->tag, i);
        const char* v = c->tag.attrs[i].value;
        if (code == AttrAlign) {
            if (namesEqual(v, "CENTER"))
                align = kImageCenter;
            else if (namesEqual(v, "RIGHT"))
                align = kImageRight;
            else if (namesEqual(v, "LEFT"))
                align = kImageLeft;
        } else if (code == AttrAlt) {
            alt = v;
        } else if (code == AttrSrc) {
            src = v;
        } else if (code == AttrBorder) {
            border = integerValue(v);
            border = border < 0 ? 0 : (border > kMaxImageBorder ? kMaxImageBorder : border);
        }
    }
    if (c->options.includeImages && src != nullptr) {
        if (!flushStyle(c, style)) return false;
        breakLine(&c->text);
        if (!flushStyle(c, style)) return false;
        char address[kAddressCapacity];
        if (!resolveAddress(c, src, address)) return true;  // the tag is ignored, its ALT included
        if (!appendImageRefItem(c, c->text.textPos, align, static_cast<uint32_t>(border), address,
                                static_cast<uint32_t>(std::strlen(address)), nullptr))
            return false;
        c->items.lastImagePos = static_cast<int32_t>(c->text.textPos);
        if (!settlePendingAnchors(c)) return false;
        addLineBreak(&c->text);
    }
    if (c->options.includeAltText && alt != nullptr) {
        if (!flushStyle(c, style)) return false;
        breakLineOnce(&c->text);
        return emitAltText(&c->source, &c->text, alt);
    }
    return true;
}

// A "saved from url=" comment names the address the page was saved from;
// links to it are links into the page.
void savedFromCheck(ParseContext* c) {
    if (c->tag.attrCount < 1) return;
    const char* text = c->tag.attrs[0].value;
    static const char kPrefix[] = "saved from url=";
    if (std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return;
    c->page.savedFromChanges += 1;
    if (c->page.savedFromUrl != nullptr) c->host->free(c->host->userData, c->page.savedFromUrl);
    c->page.savedFromUrl = nullptr;
    const char* http = std::strstr(text, "http:");
    if (http == nullptr) return;
    uint32_t n = static_cast<uint32_t>(std::strlen(http));
    while (n > 0 && (http[n - 1] == '-' || isWhiteSpace(http[n - 1]))) --n;
    char* copy = static_cast<char*>(c->host->alloc(c->host->userData, n + 1));
    if (copy == nullptr) return;
    std::memcpy(copy, http, n);
    copy[n] = 0;
    c->page.savedFromUrl = copy;
}

// The elements with a handler of their own.
bool runHandler(ParseContext* c, Dispatch* d, int32_t element, bool isEnd) {
    switch (element) {
        case ElemA:
            return anchor(c, isEnd);
        case ElemBase:
            setBase(c);
            return true;
        case ElemBasefont:
            baseFont(c);
            return true;
        case ElemBody:
            d->inHead = false;
            d->bodySeen = true;
            return true;
        case ElemHead:
            if (isEnd)
                d->inHead = false;
            else if (!d->bodySeen)
                d->inHead = true;
            return true;
        case ElemBr:
            if (!isEnd) lineBreak(c);
            return true;
        case ElemDd:
            if (!isEnd) openDefinition(c->styleStack);
            return true;
        case ElemDt:
            if (!isEnd) closeDefinition(c->styleStack);
            return true;
        case ElemDl:
            definitionList(c, isEnd);
            return true;
        case ElemDiv:
            alignedBlock(c, kStyleDiv, isEnd);
            return true;
        case ElemP:
            alignedBlock(c, kStyleParagraph, isEnd);
            return true;
        case ElemFont:
            font(c, isEnd);
            return true;
        case ElemLi:
            listItem(c, isEnd);
            return true;
        case ElemHr:
            return horizontalRule(c, &d->style);
        case ElemImg:
        case ElemImage:
            return image(c, &d->style);
        case ElemTable:
        case ElemTr:
        case ElemTd:
        case ElemTh:
            return tableTag(c, element, isEnd);
        case ElemFrameset:
            d->pageEnded = true;
            return frameScan(c);
        case ElemTitle:
            if (!isEnd) readTitle(c);
            return true;
        case ElemXNorvo:
            if (!isEnd) bookmarkBlock(c);
            return true;
        case ElemXmp:
            return literalBlock(c, &d->style);
        case ElemPlaintext:
            return plainText(c, &d->style);
        case ElemComment:
            savedFromCheck(c);
            return true;
        default:
            return true;
    }
}

// The value of the tag's first ID attribute, or null. Compared here
// directly rather than looked up, as it is asked of every start tag.
const char* idValue(const CurrentTag* tag) {
    for (int32_t i = 0; i < tag->attrCount; ++i) {
        const char* n = tag->attrs[i].name;
        if ((n[0] == 'i' || n[0] == 'I') && (n[1] == 'd' || n[1] == 'D') && n[2] == 0)
            return tag->attrs[i].value;
    }
    return nullptr;
}

// Whether an element's start tag places something in the document at once
// or reads its content itself: an ID there stands before it, as an
// <A NAME> written just before the tag would.
bool placesAtOnce(int32_t element, ElementAction action) {
    if (action == ElementAction::SkipContent) return true;
    switch (element) {
        case ElemBr:
        case ElemHr:
        case ElemImg:
        case ElemImage:
        case ElemXmp:
        case ElemPlaintext:
        case ElemFrameset:
        case ElemTitle:
        case ElemXNorvo:
            return true;
        default:
            return false;
    }
}

// Runs the element's action and then requests its break. False when a
// handler failed; the dispatcher goes on regardless.
//
// An ID on a start tag (other than A's, which its handler takes with NAME)
// registers an anchor. For an element that holds text it is registered
// after the element's action and break, as an <A NAME> written just after
// the start tag would be, so a link lands on the element's own text rather
// than on the line feeds in front of it; for the others before the tag.
bool handle(ParseContext* c, Dispatch* d, ElementLookup e) {
    const ElementRule& rule = elementRule(e.code);
    const bool isEnd = e.isEnd != 0;
    const char* id = nullptr;
    if (!isEnd && e.code != ElemA && e.code != ElemComment) id = idValue(&c->tag);
    const bool idFirst = id != nullptr && placesAtOnce(e.code, rule.action);
    bool ok = true;
    if (idFirst) ok = idAnchor(c, id);
    switch (rule.action) {
        case ElementAction::None:
            break;
        case ElementAction::Style:
        case ElementAction::Preformatted:
            if (isEnd)
                removeStyle(c->styleStack, rule.style);
            else
                pushStyle(c->styleStack, rule.style);
            if (rule.action == ElementAction::Preformatted) d->preformatted = !isEnd;
            break;
        case ElementAction::Heading:
            heading(c, rule.style, isEnd);
            break;
        case ElementAction::List:
            list(c, rule.style, isEnd);
            break;
        case ElementAction::SkipContent:
            ok = skipToEndTag(&c->source, &c->tag, e.code, e.isEnd) && ok;
            break;
        case ElementAction::Handler:
            ok = runHandler(c, d, e.code, isEnd) && ok;
            break;
    }
    requestBreak(&c->text, isEnd ? rule.atEnd : rule.atStart);
    if (id != nullptr && !idFirst) ok = idAnchor(c, id) && ok;
    return ok;
}

}  // namespace

bool parsePage(ParseContext* c) {
    Dispatch d{};
    resetStack(c->styleStack);
    d.style = computeStyle(c->styleStack);
    c->text.prevItemStart = static_cast<uint32_t>(d.style.itemStart);
    for (;;) {
        TextRun run = d.preformatted
                          ? readPreformatted(&c->source, c->text.chunk, kTextChunkSize)
                          : readText(&c->source, &c->text.spaceState, c->text.chunk, kTextChunkSize);
        uint32_t n = run.count;
        if (run.terminator == kEnd) {
            finishPage(c, &d.style, n);
            break;
        }
        bool appended = false;
        if (n > 0 && !d.inHead) {
            if (!flushStyle(c, &d.style) || !appendText(&c->text, n)) {
                finishPage(c, &d.style, n);
                break;
            }
            appended = true;
        }
        if (run.count == kTextChunkSize) continue;  // the chunk was full: no tag yet
        readTag(&c->source, &c->tag);
        const ElementLookup e = lookupElement(c->tag.tagName);
        if (appended && e.code != ElemLi) clearItemStart(c->styleStack);
        handle(c, &d, e);
        if (d.pageEnded) break;
        if (c->text.writeFailed) {
            finishPage(c, &d.style, 0);
            break;
        }
    }
    return c->text.writeFailed == 0;
}

}  // namespace norvo
