// The tag dispatcher: parses one HTML page into document text, style
// entries, rule, image and page-end items, and registered links, anchors and
// frame pages.
//
// ALGORITHM
// The dispatcher alternates between a run of text and a tag. A run is
// appended after flushStyle has recorded the style and emitted the pending
// line feeds. A tag's element rule (element_tables.h) says what it does:
// most elements only push or remove their style, skip their content or open
// and close a list; the rest have a handler of their own, which works the
// style stack, requests breaks, writes items or registers links. Then the
// rule's break for a start or end tag is requested.
// Some elements take over the reading for a while: skipped content (SCRIPT,
// STYLE, ...), the TITLE, an X-NORVO bookmark block, literal XMP content,
// PLAINTEXT to the end of the page, and FRAMESET, whose frames are collected
// to the end of the page instead of its text (block_handlers.h).
//
// A handler that fails (a registry or item write, an address that cannot be
// split) ends only that handler. A failed write of the document text or of a
// style entry ends the page, because the text and the recorded positions no
// longer agree.
#pragma once

#include "engine/html/parse_context.h"

namespace norvo {

// Parses the attached page to its end and finishes it (except a frameset
// page, which gets no page end). False when a write of the document text or
// of the style or item working file failed, which leaves the document
// inconsistent.
bool parsePage(ParseContext* c);

}  // namespace norvo
