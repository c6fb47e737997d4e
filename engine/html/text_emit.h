// Text emission: how the characters of the HTML pages reach the document
// text, how line and paragraph breaks are requested and emitted, how style
// changes are recorded, and how a page is finished.
//
// ALGORITHM
// Text goes to the text working file through one 4096-byte output buffer;
// textPos counts every character given to the output, stored or not, and is
// the position every other record refers to.
//
// Handlers never write line feeds themselves. They request breaks, which only
// add to pendingNewlines; the line feeds are emitted in front of the next
// text (flushStyle) or by an element that needs them at once
// (emitPendingBreaks). Requests count the line feeds already at the end of
// the text (trailingNewlines), so paragraph breaks do not accumulate, and one
// group of requests between two texts adds at most one line feed through
// breakLine and breakLineOnce (breakPending). Every request also makes the
// next text drop its leading white space.
//
// Before each run of text flushStyle recomputes the effective style and
// writes a style entry when it changed. Two rules move what was recorded at
// the current position past the line feeds about to be emitted: an anchor set
// there points at the text after them, and an open link starts after them.
// The first line of a list item keeps its item-start style up to its end: the
// line feeds after it already carry the following style.
//
// A failed write to the text or style working file (or of an anchor moved
// past line feeds) makes the operation return false and also sets the context's
// sticky writeFailed flag: the page ends early and the document text and the
// positions recorded for it no longer agree, so the page loop fails the
// conversion on it instead of keeping a document with a hole.
#pragma once

#include <cstdint>

#include "engine/html/element_tables.h"
#include "engine/html/parse_context.h"
#include "engine/html/style_stack.h"

namespace norvo {

// Writes the output buffer to the text working file (when there is one).
bool flushOutput(TextOutput* out);

// Appends chunk[0 .. n-1] to the output. Precondition: n <= 4096.
bool appendText(TextOutput* out, uint32_t n);

// Appends n line feeds.
bool putNewlines(TextOutput* out, uint32_t n);

// Writes an image's alternative text: reference-decoded (again), white space
// folded, leading white space and any "<" dropped. No breaks, no style.
bool emitAltText(CharSource* in, TextOutput* out, const char* text);

// Break requests; each makes the next text drop its leading white space.
void breakLine(TextOutput* out);            // the next text begins a line
void addLineBreak(TextOutput* out);         // one more line feed, always
void breakParagraph(TextOutput* out);       // an empty line before the next text
void breakLineOnce(TextOutput* out);        // one line feed per group of requests
void breakParagraphAfter(TextOutput* out);  // at least two pending line feeds
// The request a BreakRule names (none for BreakRule::None).
void requestBreak(TextOutput* out, BreakRule rule);
// Emits the pending line feeds now.
bool emitPendingBreaks(TextOutput* out);

// Appends the style entry (textPos, style) to the style working file, when
// there is one.
bool writeStyleEntry(TextOutput* out, const StyleRecord& style);

// Called before every run of text and before a handler emits something:
// records a changed style and emits the pending line feeds.
bool flushStyle(ParseContext* c, StyleRecord* style);

// Ends a page: flushStyle, the n bytes still in chunk, a final line feed
// when the text does not end with one, the output flush, a page-end item and
// a closing entry with the default style. Failures are not returned (they
// set writeFailed).
void finishPage(ParseContext* c, StyleRecord* style, uint32_t n);

// Reads the attached page as plain text (tabs as 8 spaces, every kind of
// line end as one line feed) and finishes it. False when writeFailed is set.
bool readTextPage(ParseContext* c);

}  // namespace norvo
