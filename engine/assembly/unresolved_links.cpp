/*
 * Builds the closing page that gives links to unloaded pages a target. addUnresolvedSection calls
 * nextUnloadedPage repeatedly, opens the section at the first hit, and has setTextStart write a
 * text position into each entry found. That position replaces the kPageNotLoaded mark by which
 * nextUnloadedPage and countUnresolvedLinks recognise such entries, so the links have to be
 * counted before the section is added.
 */
#include "engine/assembly/unresolved_links.h"

#include <cstring>

#include "engine/assembly/entry_walk.h"
#include "engine/core/cp1252.h"
#include "engine/html/link_registry.h"
#include "engine/html/style_stack.h"
#include "engine/html/text_emit.h"
#include "engine/html/working_files.h"

namespace norvo {

const char kUnresolvedHeading[] = "Unresolved Links";
const char kUnresolvedNote[] =
    "Note: The hyperlink does not resolve to any location in this document either because the depth of the "
    "link was greater than the maximum specified for conversion or because the hyperlink in the source "
    "document was broken.";

namespace {

constexpr int32_t kParagraphBreak = 2;

// Puts text into the context's chunk and appends it.
int appendString(ParseContext* c, const char* text, uint32_t length) {
    std::memcpy(c->text.chunk, text, length);
    return appendText(&c->text, length);
}

// Puts an address into the chunk and appends it: transcoded like a plain
// text when it is well-formed UTF-8 with a character of more than one byte
// (the name of a file or page written in UTF-8), else byte for byte.
int appendAddress(ParseContext* c, const char* address) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(address);
    const uint32_t length = static_cast<uint32_t>(std::strlen(address));
    // remaining is nonzero when the address stops inside a character; such an address goes out
    // byte for byte too. The conversion below starts a fresh decoder, as this one has been
    // advanced.
    Utf8Decoder check{};
    bool multibyte = false;
    if (!continuesValidUtf8(&check, bytes, length, &multibyte) || check.remaining != 0 || !multibyte)
        return appendString(c, address, length);
    // At most 2047 bytes in, and no character gives more than twice its
    // bytes: the chunk holds them all.
    Utf8Decoder d{};
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; ++i) n += feedUtf8(&d, bytes[i], c->text.chunk + n);
    return appendText(&c->text, n);
}

// Starts the section as a page of its own and writes its heading or note.
int openSection(ParseContext* c, int list, StyleRecord* style) {
    resetPageState(c);
    resetStack(c->styleStack);
    *style = defaultStyle();
    if (list) {
        if (!pushStyleValue(c->styleStack, kStyleH1, 0)) return 0;  // level 1, aligned left
        if (!flushStyle(c, style) || !appendString(c, kUnresolvedHeading, sizeof kUnresolvedHeading - 1))
            return 0;
        // The heading has gone out by now, so dropping its style here lets the next flushStyle
        // return to the default style for the addresses.
        removeStyle(c->styleStack, kStyleH1);
    } else if (!appendString(c, kUnresolvedNote, sizeof kUnresolvedNote - 1)) {
        return 0;
    }
    c->text.pendingNewlines = kParagraphBreak;
    return 1;
}

}  // namespace

// The cursor holds the entry found last, so a new search rereads that entry just to step to its
// successor.
int nextUnloadedPage(ParseContext* c, char address[kAddressCapacity], int32_t* cursor) {
    const HostCallbacks* host = c->host;
    PageEntry page;
    int32_t at = 0;
    if (*cursor != kNoCursor) {
        if (!readPageEntry(host, c->registry.pageStream, static_cast<uint32_t>(*cursor), &page)) return -1;
        if (!leadsForward(*cursor, page.next)) return -1;
        at = page.next;
    } else if (c->registry.pageEntryCount == 0) {
        at = kNoOffset;
    }
    *cursor = kNoCursor;
    // The limit counts the entries of this one search, loaded or not; the next call starts again
    // at 0.
    for (uint32_t examined = 0; at != kNoOffset && examined < kMaxUnresolvedPages; ++examined) {
        if (!readPageEntry(host, c->registry.pageStream, static_cast<uint32_t>(at), &page)) return -1;
        if (page.textStart == kPageNotLoaded) {
            if (!readPageAddress(host, c->registry.pageStream, static_cast<uint32_t>(at), page, address))
                return -1;
            *cursor = at;
            return 1;
        }
        if (!leadsForward(at, page.next)) return -1;
        at = page.next;
    }
    return 0;
}

// Entries past kPageTableSize count one each from the outset: 8003 entries start the sum at 3,
// before inbound counts are added.
bool countUnresolvedLinks(ParseContext* c, uint32_t* count) {
    *count = c->registry.pageEntryCount > kPageTableSize ? c->registry.pageEntryCount - kPageTableSize : 0;
    int32_t at = c->registry.pageEntryCount > 0 ? 0 : kNoOffset;
    for (uint32_t i = 0; i < c->registry.pageEntryCount && at != kNoOffset; ++i) {
        PageEntry page;
        if (!readPageEntry(c->host, c->registry.pageStream, static_cast<uint32_t>(at), &page)) return false;
        if (page.textStart == kPageNotLoaded) *count += page.inboundCount;
        // A next offset that leadsForward refuses ends the count with the sum so far, whereas
        // nextUnloadedPage reports it as a failure.
        if (!leadsForward(at, page.next)) break;
        at = page.next;
    }
    return true;
}

// Reads the entry first so that the rewrite changes textStart and keeps its other fields.
int setTextStart(ParseContext* c, uint32_t pageOffset, int32_t position) {
    PageEntry page;
    if (!readPageEntry(c->host, c->registry.pageStream, pageOffset, &page)) return 0;
    page.textStart = position;
    return rewritePageEntry(c->host, c->registry.pageStream, pageOffset, page);
}

int addUnresolvedSection(ParseContext* c, int listUnresolvedLinks) {
    StyleRecord style = defaultStyle();
    char address[kAddressCapacity];
    int32_t cursor = kNoCursor;
    uint32_t handled = 0;
    while (handled < kMaxUnresolvedPages) {
        const int found = nextUnloadedPage(c, address, &cursor);
        if (found < 0) return 0;
        if (found == 0) break;
        if (handled == 0 && !openSection(c, listUnresolvedLinks, &style)) return 0;
        if (!flushStyle(c, &style)) return 0;
        const uint32_t page = static_cast<uint32_t>(cursor);
        // In list form the position is taken before the address is appended, so links lead to its
        // start; in note form the pages all share pageTextStart.
        if (listUnresolvedLinks) {
            if (!setTextStart(c, page, static_cast<int32_t>(c->text.textPos)) || !flushStyle(c, &style) ||
                !appendAddress(c, address))
                return 0;
            c->text.pendingNewlines = kParagraphBreak;
        } else if (!setTextStart(c, page, static_cast<int32_t>(c->registry.pageTextStart))) {
            return 0;
        }
        ++handled;
    }
    if (handled != 0) {
        finishPage(c, &style, 0);
        // finishPage's result is not used, so a failed write is picked up from this flag.
        if (c->text.writeFailed) return 0;
    }
    return 1;
}

}  // namespace norvo
