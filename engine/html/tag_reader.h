// Reading one tag into the context's current tag.
//
// ALGORITHM
// After a "<", leading white space is skipped and the name is read up to
// white space or ">": its first byte and at most 30 more are kept, so "/"
// and "=" are ordinary name bytes («BR/» is one name). The attributes
// follow, each a name (unquoted up to white space, "=" or ">", or quoted)
// and optionally "=" and a value (unquoted up to white space or ">", or
// quoted). Names keep 31 bytes and are never decoded; values keep 2047
// bytes, are decoded (their first byte included) and lose trailing spaces
// and tabs; white space right after an opening quote is dropped. A quoted
// value ends only at its closing quote or at the end of the page. The 33rd
// and later attributes, and attributes with an empty name, are read and
// dropped.
//
// Names and values go, zero-terminated, into the 4096-byte pool; a string
// that does not fit is cut to the room left, and when none is left it is
// the empty string. So reading a tag allocates nothing and never writes
// past the pool.
//
// A tag named "!--" and ended by white space is a comment: everything up to
// a ">" that follows at least two "-" is its text (the first 4095 bytes are
// kept), held as the value of one attribute with an empty name. «<!--x-->»
// is an ordinary tag with an unknown name.
//
// The end of the page in the middle of a tag ends the tag; what was
// complete is kept.
#pragma once

#include <cstdint>

#include "engine/html/parse_context.h"

namespace norvo {

// Called right after a "<": fills tagName, attrCount, poolUsed, pool and
// attrs. Always succeeds.
void readTag(CharSource* in, CurrentTag* tag);

// The value of the first attribute of the current tag with that code, or
// null.
const char* attributeValue(const CurrentTag* tag, int32_t code);

// The attribute code of the current tag's attribute i (< attrCount).
int32_t attributeCodeAt(const CurrentTag* tag, int32_t i);

// The current tag's first ALIGN as a style alignment: "LEFT" 0, "CENTER" 1,
// "RIGHT" 2; -1 when it is absent or another value.
int32_t alignmentValue(const CurrentTag* tag);

}  // namespace norvo
