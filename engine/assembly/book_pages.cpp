#include "engine/assembly/book_pages.h"

#include <cstring>

#include "engine/html/link_registry.h"
#include "engine/html/working_files.h"

namespace norvo {

bool addBookPages(ParseContext* ctx, const BookPages& book) {
    const char* address = book.spine;
    int32_t first = kNoOffset;
    for (uint32_t i = 0; i < book.spineCount; ++i, address += std::strlen(address) + 1) {
        // A spine that lists a page twice still reads it once.
        int32_t at = kNoOffset;
        PageEntry entry;
        if (!lookupPage(ctx, address, &at, &entry)) return false;
        if (at == kNoOffset) {
            uint32_t added = 0;
            if (!addPage(ctx, 0, address, &added)) return false;
            at = static_cast<int32_t>(added);
        }
        if (first == kNoOffset) first = at;
    }
    if (book.contentsCount == 0) return true;

    // The entries are the links of no page at depth 0: they attach to their
    // targets, which are listed at depth 1 when the spine lacks them.
    ctx->page.pageDepth = 0;
    if (!beginPage(ctx, first == kNoOffset ? 0u : static_cast<uint32_t>(first))) return false;
    const char* entry = book.contents;
    for (uint32_t i = 0; i < book.contentsCount; ++i) {
        const char* fragment = entry + std::strlen(entry) + 1;
        if (!addLink(ctx, 0, 0, kLinkDocumentBookmark | kLinkBookName, entry, fragment)) return false;
        ctx->registry.documentLinkCount += 1;
        entry = fragment + std::strlen(fragment) + 1;
    }
    const bool registered = flushLinkBuffer(ctx) && registerOutboundLinks(ctx);
    ctx->registry.currentPage = kNoOffset;
    ctx->registry.pageLinkCount = 0;
    return registered;
}

}  // namespace norvo
