// Page loading and image loading of an HTML conversion.
//
// ALGORITHM
// The pages to load are the PageEntry list in PageStream: the start page
// first, then every page the link registry appends while earlier pages are
// parsed. The loader walks the list from its front, so pages load in
// breadth-first order of link depth, and the text of all loaded pages forms
// one document text in load order. A page is skipped (it stays in the list
// unloaded, for the unresolved-links section) when it is deeper than the
// link depth allows, has a mail, script, external-document or FTP address,
// lies on another site than the start page, cannot be opened, or is of a
// refused type. A page that is an image becomes a page holding that image;
// a page named *.txt, or without markup, is read as plain text; any other
// is parsed as HTML, unless the host declared a type for it (a web server's
// Content-Type), which decides where the name does not. A page that the
// host fetched from another address than it was asked for (a redirect) is
// read at that final address, and both addresses lead to its text. At most
// one page file is open at a time.
//
// The pages next in the list are parsed ahead, a wave at a time, as a
// batch of tasks into memory, and taken in list order as if each had been
// parsed in its turn (page_loader.cpp tells how); the document is the same
// either way.
//
// Images are loaded afterwards: references to one address (compared byte
// for byte) are found first, so that each distinct image is opened and
// converted once and its repeats take its width, height and number.
//
// The loads end Done, Canceled (by a progress answer) or Failed (a working
// file, the registry or the context could not be used). A page or image
// that cannot be read is skipped, never a failure.
#pragma once

#include <cstdint>

#include "engine/container/input_job.h"
#include "engine/core/host.h"
#include "engine/core/host_io.h"
#include "engine/html/parse_context.h"
#include "engine/html/paths.h"

namespace norvo {

constexpr uint32_t kMaxPagesExamined = 32000;  // list entries the page loop takes
constexpr uint32_t kImageSourceTableSize = 16000;

struct BookPages;

// The size of the block the page loop takes for parsing pages ahead. A host
// that refuses it has every page parsed in its turn, to the same document.
uint32_t pageWaveBlockSize();

// Loads the start page sourceName and the pages reached from it, or, for
// a book, its spine's pages and the pages reached from them. siteKey
// receives the start page's (the book's) site key.
StepResult loadPages(InputJob* job, const HostCallbacks* host, const char* sourceName, ParseContext* ctx,
                     char siteKey[kSiteKeyCapacity], const BookPages* book = nullptr);

// Converts each distinct image the pages reference (markDuplicateImages,
// then the conversion pass).
StepResult loadImages(InputJob* job, ParseContext* ctx, const HostCallbacks* host, const char* siteKey);

// Points every ImageRefItem whose address an earlier one has at that one
// (duplicateOf). False when a block or a working-file transfer fails.
bool markDuplicateImages(ParseContext* ctx, const char* siteKey);

}  // namespace norvo
