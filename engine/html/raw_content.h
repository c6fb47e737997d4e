// Readers of element content that is not parsed as markup: content that is
// skipped up to its end tag, and the literal content of XMP.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"
#include "engine/html/text_readers.h"

namespace norvo {

// Called after a "<": true when an end tag of element follows
// («</NAME ...>», white space allowed before the "/" but not after it),
// consumed up to and including its ">". Otherwise false, and reading
// resumes right after the "<". The current tag is cleared either way.
bool matchEndTag(CharSource* in, CurrentTag* tag, int32_t element);

// Discards the content of a start tag's element up to and including its
// end tag: true when the end tag was found, false at the end of the page.
// Nothing is done for an end tag (isEnd set); the answer is then true.
bool skipToEndTag(CharSource* in, CurrentTag* tag, int32_t element, int32_t isEnd);

// The content of XMP, raw: no references, no tags, carriage returns and
// zero bytes dropped, up to the case-insensitive "</XMP>", which is
// consumed and not stored. Fills buf with at most max bytes and returns
// the terminator ">" once "</XMP>" was read, kEnd at the end of the page
// (both with the last bytes), or 0 when buf is full and more may follow:
// call again.
TextRun readLiteral(CharSource* in, uint8_t* buf, uint32_t max);

}  // namespace norvo
