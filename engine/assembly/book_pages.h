// The pages a book lists before any link is followed: its spine, in
// reading order, and its table of contents.
//
// The spine's pages head the page list at depth 0, each once, so they load
// first and in their order whatever the link depth; a page the book links
// to from them (a note) joins the list as any linked page does. The table
// of contents becomes the book's bookmarks: one bookmark link per entry,
// registered before the first page loads as the links of no page, so that
// an entry that leads outside the spine (the navigation document itself)
// makes its page load like a linked one, and every entry resolves with the
// links, to its anchor or its page's start.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"

namespace norvo {

struct BookPages {
    const char* root;   // the address every page of the book begins with
    const char* spine;  // addresses, NUL-terminated, back to back, in reading order
    uint32_t spineCount;
    const char* contents;  // per entry of the table of contents: address NUL fragment NUL
    uint32_t contentsCount;
};

// Adds the spine's pages to the empty page list and the table of contents
// as bookmark links (flagged kLinkDocumentBookmark and kLinkBookName). False
// when a working file or the registry fails.
bool addBookPages(ParseContext* ctx, const BookPages& book);

}  // namespace norvo
