// The link registry: every hyperlink, named anchor and linked page of an
// HTML conversion, and the resolution of each link to a text position.
//
// ALGORITHM
// While a page is parsed, its links go to LinkStream and its anchors to
// PageStream (working_files.h). When the parse ends, the page's PageEntry
// learns where its anchors and its text begin; the links that point into the
// page itself are resolved at once; every other link is attached to the
// PageEntry of its target, which is appended to the page list the first
// time an address is linked (at depth + 1, so the page loader, walking the
// list from the front, loads pages breadth-first). Each PageEntry keeps its
// inbound links as one chain in registration order. After all pages are
// loaded (and the unresolved-links section has given the unloaded pages a
// place), resolveAllLinks follows each chain and sets every link's target.
//
// A link resolves to the anchor its fragment names on the target page, else
// to the start of that page's text. Page addresses and anchor names compare
// without regard to the case of ASCII letters: first by addressHash (which
// folds), then, where hashes collide or a table is incomplete, by comparing
// the folded strings.
//
// Lookups bisect small sorted tables held in host blocks: a page's anchors
// (the first 4000), loaded for each resolution and freed after it, and the
// page list (the first 8000 entries; later entries are never found, so a
// link to such an address adds another entry and is left unresolved), kept
// for the whole conversion. The anchors of a page beyond its table are
// found through a sorted index in a working file (anchor_index.h), built
// the first time a link looks beyond the table, so that many anchors and
// many links to them cost n log n rather than n^2; a host with no room for
// the index has them scanned in stream order instead, to the same result.
// Equal hashes keep stream order, so of two anchors with one name the
// first defined wins.
//
// All operations return true on success and false when a working-file
// transfer, a
// seek or a needed block fails. A failed transfer may leave part of a record
// in a working file, so the registration operations then also set the
// context's writeFailed, which ends the page and fails the conversion; a
// registration refused for what it is (a link from too deep a page, an
// anchor out of its page's run, anything without its working file, as when
// a page is parsed on its own) is only dropped. The page bookkeeping and
// the final resolution fail the conversion through their result.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"
#include "engine/html/working_files.h"

namespace norvo {

constexpr uint32_t kAnchorTableSize = 4000;  // anchors of one page looked up by bisection
constexpr uint32_t kPageTableSize = 8000;    // page entries looked up by bisection
constexpr uint32_t kMaxLinkDepth = 255;      // pages deeper than this record no links

// ---- The page index ---------------------------------------------------------
//
// The sorted table of the first kPageTableSize page entries lives through
// the conversion: addPage inserts each entry while there is room, so links
// are attached without reading the page list again for every page.

// Allocates the empty index, before the first page is added. False when no
// block is available.
bool openPageIndex(ParseContext* ctx);

// Frees the index (none is fine).
void closePageIndex(ParseContext* ctx);

constexpr uint32_t kPageIndexAddressBytes = 1024 * 1024;  // folded addresses the index keeps

// While the pages are loaded, the index holds the headers of its entries:
// reads and rewrites of them by the operations below touch memory only,
// and the file catches up when the index is settled. holdPageIndex takes
// the headers from the file; settlePageIndex writes the changed ones back
// and ends the holding, before anything else reads PageStream. False when
// a transfer fails. Without holding, every header is read and written in
// the file.
bool holdPageIndex(ParseContext* ctx);
bool settlePageIndex(ParseContext* ctx);

// The PageEntry at offset as it stands (held or in the file).
bool readListedPage(ParseContext* ctx, uint32_t offset, PageEntry* entry);

// ---- Registration, while a page is parsed -------------------------------------

// Appends a LinkEntry for the text [start, end) of the page being parsed
// (0, 0 for bookmark links), with flags kLinkGlobalBookmark or
// kLinkDocumentBookmark or 0. address (normalized, without fragment) and
// fragment may be null or empty for none. Fails when the page is deeper than
// kMaxLinkDepth.
bool addLink(ParseContext* ctx, uint32_t start, uint32_t end, uint8_t flags, const char* address,
             const char* fragment);

// Where an anchor's name came from.
enum class AnchorSource : uint8_t {
    Name,  // <A NAME>
    Id,    // an ID attribute, on any element
};

// Appends an AnchorEntry and makes it pending (anchorRecord, anchorPos,
// anchorGroup): text emission may still move pending anchors past the line
// feeds emitted where they stand. A NAME anchor starts a pending group of
// its own, which moves when line feeds are emitted right at its position,
// as it always did. An anchor joins the waiting group instead when either
// comes from an ID; a group with an ID waits as long as nothing but line
// feeds was emitted since it began, and then moves onto whatever comes
// next: nested elements with IDs (a section around a heading) and the line
// feeds their breaks request all lead to the text that follows them. An
// anchor that would not be contiguous with the page's earlier anchors (a
// frame's PageEntry was appended after them) is dropped: the anchors of a
// page are read back as one run.
bool addAnchor(ParseContext* ctx, uint32_t position, const char* name,
               AnchorSource source = AnchorSource::Name);

// Rewrites the position of the AnchorEntry at offset.
bool setAnchorPosition(ParseContext* ctx, uint32_t offset, uint32_t position);

// Whether pending anchors wait for what comes next (see addAnchor).
bool anchorsWaiting(const ParseContext* ctx);

// Rewrites the position of every pending anchor; none is pending after it.
bool movePendingAnchors(ParseContext* ctx, uint32_t position);

// Something other than text (an image, a rule) is placed at textPos:
// waiting anchors of a group with an ID move there and are final.
bool settlePendingAnchors(ParseContext* ctx);

// Appends a PageEntry (not loaded; external document for a "norvo:"
// address) at the end of the page list; *offset receives its offset.
bool addPage(ParseContext* ctx, uint16_t depth, const char* address, uint32_t* offset);

// For a FRAME: the entry the page list already holds for the address (its
// depth lowered to depth), else a new one as addPage. A frameset that frames
// itself, or framesets that frame each other, thus load each page once
// instead of adding it again on every load until the list's limit.
bool addFramePage(ParseContext* ctx, uint16_t depth, const char* address, uint32_t* offset);

// The entry the page index holds for address (compared as page addresses
// are): *offset and *entry, or *offset = -1 when there is none. 0 when a
// read fails.
bool lookupPage(ParseContext* ctx, const char* address, int32_t* offset, PageEntry* entry);

// Gives the entry at alias the place of the loaded entry at target (its
// text start, anchors and first frame), so that links to either address
// lead to the same text and anchors. The page loop passes over an entry
// that has a place. 0 when a transfer fails.
bool sharePagePlace(ParseContext* ctx, uint32_t target, uint32_t alias);

// Makes framePage the first frame of the frameset page at pageOffset.
bool setFirstFrame(ParseContext* ctx, uint32_t pageOffset, uint32_t framePage);

// ---- Page bookkeeping, around each page's parse ----------------------------------

// Before the parse of the page at pageOffset: its links and anchors start
// at the current ends of LinkStream and PageStream.
bool beginPage(ParseContext* ctx, uint32_t pageOffset);

// After the parse: the current PageEntry receives its anchors and text
// start; loadedPageCount grows.
bool completePageEntry(ParseContext* ctx);

// Resolves the page's links that point into the page itself.
bool resolveLocalLinks(ParseContext* ctx);

// Attaches the page's other links to their target pages, appending a page
// entry for each address not yet in the list. Needs the page index.
bool registerOutboundLinks(ParseContext* ctx);

// ---- Final resolution -------------------------------------------------------

// A frameset page takes the text start of its innermost first frame; then
// every inbound link of every page that is not a separate document gets its
// target.
bool resolveAllLinks(ParseContext* ctx);

}  // namespace norvo
