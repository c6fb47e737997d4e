// The handlers that keep a state of their own across tags or take over the
// reading of the page for a while: tables, the frame scan of a FRAMESET, the
// TITLE, X-NORVO bookmark blocks, literal XMP content and PLAINTEXT.
//
// Tables are laid out one cell below the other. A bordered table gets a
// full-width shaded rule at its start and end (thickness 3), between rows
// (2) and between cells (1); the state of each of the innermost 16 levels
// says whether a row or cell has begun, so the first row and cell draw no
// separator. Deeper tables keep counting but draw nothing and keep no state.
//
// The readers take over the input until their content ends: FRAMESET to the
// end of the page (only FRAME tags count), TITLE to the next tag, X-NORVO
// to its end tag (only its A tags count), XMP to "</XMP>", PLAINTEXT to the
// end of the page. Nothing of a title or bookmark block reaches the text.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"
#include "engine/html/style_stack.h"

namespace norvo {

// TABLE, TR, TD and TH, start or end tag. False when a rule could not be
// written.
bool tableTag(ParseContext* c, int32_t element, bool isEnd);

// BR: a line feed, except between the parts of a table (after a row or
// cell began and before a cell's content).
void lineBreak(ParseContext* c);

// FRAMESET: the frames of the rest of the page become pages of its depth
// (a page already listed keeps its one entry); the first is the page's
// first frame. False when the text output could not be flushed first.
bool frameScan(ParseContext* c);

// TITLE: its text (at most 255 bytes) goes to titleText, the rest up to
// the next tag is dropped.
void readTitle(ParseContext* c);

// X-NORVO: the links of a GLOBAL or DOCUMENT block become bookmarks.
void bookmarkBlock(ParseContext* c);

// XMP: the literal content as a paragraph of its own. False when a write
// failed.
bool literalBlock(ParseContext* c, StyleRecord* style);

// PLAINTEXT: the rest of the page as preformatted text with the default
// style, every "<" kept. False when a write failed.
bool plainText(ParseContext* c, StyleRecord* style);

}  // namespace norvo
