// The HTML lexer: turns the bytes of one page into runs of text, tags with
// their attributes, and comments, for the tag dispatcher; and the readers of
// raw element content. Characters are single bytes and pass through
// unchanged (no character set conversion), except that character references
// are decoded into the document character set.
//
// Its pieces, each in its own file:
//   char_source.h   the page (or a string) read in blocks, pushBack
//   char_refs.h     character references and their two tables
//   text_readers.h  tokens, quoted strings, folded and preformatted text
//   tag_reader.h    a tag with its attribute pool, comments
//   raw_content.h   skipping to an end tag, the literal content of XMP
// The lexer reads a CharSource into a CurrentTag, two parts of the
// ParseContext; reading allocates nothing.
#pragma once

#include "engine/html/char_refs.h"
#include "engine/html/char_source.h"
#include "engine/html/element_tables.h"
#include "engine/html/raw_content.h"
#include "engine/html/tag_reader.h"
#include "engine/html/text_readers.h"
