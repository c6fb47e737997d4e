/*
 * Sets up, resets and frees the one context that serves all pages of a conversion. createContext
 * obtains the memory and leaves the starting values to initContext; attachPage then runs
 * resetPageState for each page, which clears the page's own state but keeps textPos, so the text
 * positions of successive pages form one sequence. rewindPage restarts the input alone.
 */
#include "engine/html/parse_context.h"

#include <cstring>

#include "engine/core/host_io.h"
#include "engine/html/style_stack.h"

namespace norvo {

namespace {

// The input of a page starts at its first byte, from the file.
void resetInput(CharSource* s) {
    // The handle, the size and utf8 stay as they are, which lets rewindPage reuse this on an
    // attached page. Clearing the decoder and the held bytes keeps a half-read sequence out of the
    // next read.
    s->stringSource = nullptr;
    s->stringLength = 0;
    s->stringOffset = 0;
    s->fileOffset = 0;
    s->pos = 0;
    s->fill = 0;
    s->decoder = Utf8Decoder{};
    s->heldCount = 0;
    s->heldNext = 0;
}

// Asks the host to go on; 1 (cancel) when it answers 0.
int32_t reportPageShare(void* progressArg, int32_t percent) {
    const HostCallbacks* host = static_cast<const HostCallbacks*>(progressArg);
    return reportPercent(host, percent) == 0 ? 1 : 0;
}

}  // namespace

ParseContext* createContext(const HostCallbacks* host, FileHandle handle) {
    void* p = host->alloc(host->userData, sizeof(ParseContext));
    if (p == nullptr) return nullptr;
    void* stack = host->alloc(host->userData, sizeof(StyleStack));
    if (stack == nullptr) {
        host->free(host->userData, p);
        return nullptr;
    }
    // Without a handle the size is 0, which is no failure; only a negative result is, and then
    // both blocks go back to the host.
    const int32_t size = handle != nullptr ? seekEnd(host, handle) : 0;
    if (size < 0) {
        host->free(host->userData, stack);
        host->free(host->userData, p);
        return nullptr;
    }
    ParseContext* c = static_cast<ParseContext*>(p);
    initContext(c, host, static_cast<StyleStack*>(stack));
    c->source.sourceHandle = handle;
    c->source.sourceSize = static_cast<uint32_t>(size);
    return c;
}

void initContext(ParseContext* c, const HostCallbacks* host, StyleStack* stack) {
    // Everything not named below starts at zero: no working files, no
    // progress hook, empty paths and title, no savedFromUrl.
    std::memset(static_cast<void*>(c), 0, sizeof(ParseContext));
    c->host = host;
    c->options = ConversionOptions{};
    c->styleStack = stack;
    resetStack(c->styleStack);
    c->source.host = host;
    c->text.host = host;
    c->text.spaceState = 1;
    c->text.trailingNewlines = 1;
    // Zero is a valid position and offset, so the cleared memory would read as a link or record at
    // the very start; -1 means none.
    c->page.linkStart = -1;
    c->page.anchorPos = -1;
    c->page.anchorRecord = -1;
    c->registry.currentPage = -1;
    c->registry.lastPage = -1;
    c->items.firstImageOffset = -1;
    c->items.firstImageDataOffset = -1;
    c->items.lastImagePos = -1;
}

void resetPageState(ParseContext* c) {
    c->source.sourceHandle = nullptr;
    c->page.baseUrl[0] = 0;
    c->source.sourceSize = 0;
    c->source.utf8 = false;
    resetInput(&c->source);
    resetStack(c->styleStack);
    c->registry.pageTextStart = c->text.textPos;
    c->text.spaceState = 1;
    c->text.breakPending = 0;
    c->text.pendingNewlines = 0;
    c->text.trailingNewlines = 1;
    c->registry.pageLinksStart = 0;
    c->registry.pageLinkCount = 0;
    c->page.linkStart = -1;
    c->page.pageDepth = 0;
    c->page.anchorPos = -1;
    c->page.anchorRecord = -1;
    c->page.anchorGroup = 0;
    c->page.anchorGroupHasId = false;
    c->page.anchorGroupTextPos = 0;
    c->tables.tableDepth = 0;
    // Bytes still waiting in outBuf are dropped here although textPos already counts them, so the
    // previous page's text must have been written out before the reset.
    c->text.outLen = 0;
}

bool attachPage(ParseContext* c, uint16_t depth, FileHandle handle) {
    // The reset comes first because it clears the handle, the size and the depth set below. When
    // the size cannot be taken, the handle stays set with size 0.
    resetPageState(c);
    c->source.sourceHandle = handle;
    int32_t size = seekEnd(c->host, handle);
    if (size < 0) return false;
    c->source.sourceSize = static_cast<uint32_t>(size);
    c->page.pageDepth = depth;
    return true;
}

void rewindPage(ParseContext* c) { resetInput(&c->source); }

void releaseContext(const HostCallbacks* host, ParseContext* c) {
    if (c == nullptr) return;
    // The blocks the context points to are freed before the context, since their pointers are read
    // from it.
    if (c->page.savedFromUrl != nullptr) host->free(host->userData, c->page.savedFromUrl);
    if (c->styleStack != nullptr) host->free(host->userData, c->styleStack);
    host->free(host->userData, c);
}

void installProgressHook(ParseContext* c) {
    c->source.canceled = 0;
    if (c->host->progress == nullptr) {
        c->source.progressHook = nullptr;
        c->source.progressArg = nullptr;
        return;
    }
    c->source.progressHook = reportPageShare;
    // The cast only fits the hook's void pointer; reportPageShare reads the host back as const.
    c->source.progressArg = const_cast<HostCallbacks*>(c->host);
}

}  // namespace norvo
