// The unresolved-links section: a closing page of the document text that
// gives every linked page that was not loaded (too deep, on another site,
// a mail, script or FTP address, impossible to open, of an unsupported
// type) a place for its links to lead to. It is added before the links are
// resolved, and only when such a page exists; "norvo:" pages are separate
// documents and are not part of it.
//
// With the list flag the section is the heading "Unresolved Links" and one
// paragraph per unloaded page holding its address, and each page's links
// lead to its paragraph. Without it, the section is the one note below, and
// every unloaded page's links lead to the note's first character. The
// section ends like any page, so it counts as one more page of the page
// table.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"

namespace norvo {

constexpr int32_t kNoCursor = -1;
constexpr uint32_t kMaxUnresolvedPages = 32000;  // listed at most; also the entries one search examines

extern const char kUnresolvedHeading[];  // "Unresolved Links"
extern const char kUnresolvedNote[];

// From the PageEntry after *cursor (the first entry when it is kNoCursor),
// finds the next page that was not loaded: *cursor gets its offset and
// address its address (at most 2047 characters, NUL-terminated). 1 when one
// was found; 0 when the list ended or 32000 entries were examined, with
// *cursor kNoCursor; -1 when a PageStream read fails.
int nextUnloadedPage(ParseContext* c, char address[kAddressCapacity], int32_t* cursor);

// Rewrites the textStart of the PageEntry at pageOffset. 1, or 0 when the
// read or the rewrite fails.
int setTextStart(ParseContext* c, uint32_t pageOffset, int32_t position);

// The links that lead to no loaded page, into *count: the inbound links of
// every page that was not loaded (separate "norvo:" documents aside), and
// one per page entry past the page index's 8000, whose link was never
// attached. False when a PageStream read fails.
bool countUnresolvedLinks(ParseContext* c, uint32_t* count);

// Adds the section to the document text (text, style entries, a page end)
// and gives each unloaded page its text position. 1, or 0 when the text or
// style output, the style stack or a PageStream read or rewrite fails.
int addUnresolvedSection(ParseContext* c, int listUnresolvedLinks);

}  // namespace norvo
