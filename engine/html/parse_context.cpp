#include "engine/html/parse_context.h"

#include <cstring>

#include "engine/core/host_io.h"
#include "engine/html/style_stack.h"

namespace norvo {

namespace {

// The input of a page starts at its first byte, from the file.
void resetInput(ParseContext* c) {
    c->stringSource = nullptr;
    c->stringLength = 0;
    c->stringOffset = 0;
    c->fileOffset = 0;
    c->pos = 0;
    c->fill = 0;
}

// Asks the host to go on; 1 (cancel) when it answers 0.
int32_t reportPageShare(void* progressArg, int32_t percent) {
    const HostCallbacks* host = static_cast<const HostCallbacks*>(progressArg);
    return reportPercent(host, percent) == 0 ? 1 : 0;
}

}  // namespace

ParseContext* createContext(const HostCallbacks* host) {
    void* p = host->alloc(host->userData, sizeof(ParseContext));
    if (p == nullptr) return nullptr;
    void* stack = host->alloc(host->userData, sizeof(StyleStack));
    if (stack == nullptr) {
        host->free(host->userData, p);
        return nullptr;
    }
    std::memset(p, 0, sizeof(ParseContext));
    ParseContext* c = static_cast<ParseContext*>(p);
    c->host = host;
    c->styleStack = static_cast<StyleStack*>(stack);
    resetStack(c->styleStack);
    c->savedFromUrl = nullptr;
    return c;
}

int initContext(ParseContext* c, const HostCallbacks* host, FileHandle handle) {
    // Everything but the style stack starts at zero.
    if (c->savedFromUrl != nullptr) host->free(host->userData, c->savedFromUrl);
    StyleStack* stack = c->styleStack;
    std::memset(static_cast<void*>(c), 0, sizeof(ParseContext));
    c->options = ConversionOptions{};
    c->styleStack = stack;
    c->host = host;
    c->sourceHandle = handle;
    if (handle != nullptr) {
        int32_t size = seekEnd(host, handle);
        if (size < 0) return 0;
        c->sourceSize = static_cast<uint32_t>(size);
    }
    resetInput(c);
    resetStack(c->styleStack);
    c->linkStart = -1;
    c->currentPage = -1;
    c->lastPage = -1;
    c->anchorPos = -1;
    c->anchorRecord = -1;
    c->firstImageOffset = -1;
    c->firstImageDataOffset = -1;
    c->lastImagePos = -1;
    c->spaceState = 1;
    c->trailingNewlines = 1;
    return 1;
}

void resetPageState(ParseContext* c) {
    c->sourceHandle = nullptr;
    c->baseUrl[0] = 0;
    c->sourceSize = 0;
    resetInput(c);
    resetStack(c->styleStack);
    c->pageTextStart = c->textPos;
    c->spaceState = 1;
    c->breakPending = 0;
    c->pendingNewlines = 0;
    c->trailingNewlines = 1;
    c->pageLinksStart = 0;
    c->pageLinkCount = 0;
    c->linkStart = -1;
    c->pageDepth = 0;
    c->anchorPos = -1;
    c->anchorRecord = -1;
    c->tableDepth = 0;
    c->outLen = 0;
}

int attachPage(ParseContext* c, uint16_t depth, FileHandle handle) {
    resetPageState(c);
    c->sourceHandle = handle;
    int32_t size = seekEnd(c->host, handle);
    if (size < 0) return 0;
    c->sourceSize = static_cast<uint32_t>(size);
    c->pageDepth = depth;
    return 1;
}

void rewindPage(ParseContext* c) { resetInput(c); }

void releaseContext(const HostCallbacks* host, ParseContext* c) {
    if (c == nullptr) return;
    if (c->savedFromUrl != nullptr) host->free(host->userData, c->savedFromUrl);
    if (c->styleStack != nullptr) host->free(host->userData, c->styleStack);
    host->free(host->userData, c);
}

void installProgressHook(ParseContext* c) {
    c->canceled = 0;
    if (c->host->progress == nullptr) {
        c->progressHook = nullptr;
        c->progressArg = nullptr;
        return;
    }
    c->progressHook = reportPageShare;
    c->progressArg = const_cast<HostCallbacks*>(c->host);
}

}  // namespace norvo
