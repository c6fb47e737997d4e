// Whether a file reads as HTML, and the title of an HTML page.
//
// Both read the file from its first byte through the lexer, on a context
// of their own without working files or text output.
//
// A file is HTML unless its extension begins with "txt" (in any case),
// when among its first 4096 bytes that are not white space a ">" follows
// some "<". The title is the text of the first TITLE element found within
// the first 4096 bytes outside tags that are not white space, before any
// HEAD end tag: references decoded, white space folded, no leading or
// trailing space, at most 255 characters.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/html/parse_context.h"

namespace norvo {

// True when the open file is to be read as HTML (false also when no
// context can be made). The handle stays the caller's; its position is left where
// reading ended.
bool isHtmlFile(const HostCallbacks* host, const char* path, FileHandle handle);

// The detection on the character source of an attached page.
// Whether the name alone makes the file text: its extension begins with
// "txt", in any case.
bool isTextName(const char* path);

bool looksLikeHtml(CharSource* in, const char* path);

// Opens path (mode 0) and copies its TITLE, at most lastIndex + 1
// characters and a NUL, into out. True when a title was found.
bool getTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex);

// The title search on a context whose page is attached: true when a TITLE
// start tag was found, or a HEAD end tag came first (the title is then
// empty). With out given, the title (also kept in titleText) is
// copied there: at most lastIndex + 1 characters and a NUL.
bool extractTitle(ParseContext* c, char* out, int lastIndex);

}  // namespace norvo
