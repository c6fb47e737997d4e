// How the bytes of an HTML page are read: as single bytes of the document
// character set, or as UTF-8.
//
// A page is UTF-8 when the host declared it so (a charset parameter of its
// media type), when it starts with the byte order mark EF BB BF, when a
// META tag within its first 1024 bytes declares UTF-8 («<meta
// charset=utf-8>», or «<meta http-equiv=Content-Type content="text/html;
// charset=utf-8">»), or when it begins, after white space, with an XML
// declaration whose encoding is UTF-8. Names and values compare without
// regard to letter case, quoted or not, and "utf8" counts as "utf-8".
// Every other page is read byte for byte.
//
// The declaration is looked for with the lexer itself, over the first
// 1024 bytes only (a tag cut there ends there), so tags, quotes and
// comments read as they do in the page.
#pragma once

#include "engine/html/parse_context.h"

namespace norvo {

// Reads the start of the attached page and sets in->utf8 (true also when
// declaredUtf8 is); then leaves the source at the page's first byte, or
// just after the byte order mark of a UTF-8 page, with the first block at
// hand: the page is read, and the progress hook asked, exactly as often as
// without the look. The page must be at its first byte (rewindPage).
void choosePageCharset(CharSource* in, CurrentTag* tag, bool declaredUtf8);

// Whether a charset value names UTF-8: "utf-8" or "utf8" in any case,
// white space around it aside.
bool namesUtf8(const char* value, const char* end);

}  // namespace norvo
