// A document as one self-contained HTML page: the text with its formatting,
// list markers, rules, images (inline PNGs at their real size), links and
// anchors, page boundaries as separators and the bookmarks as a table of
// contents at the top. The page needs no other file and no network.
//
// Each line of the text (up to a line feed) is one block, aligned and
// indented as the run at its start says; a list item's first line starts
// with its marker. Character formatting is a span of classes per run. A link
// inside the document is a hyperlink to the anchor id "t<position>" placed at
// its target; a link into another document shows that document's name; page
// boundaries are separators with id "page<n>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/norvo.h"

namespace norvo::viewer {

// Gives the bitmap (16-byte header and rows) of image index, or false with
// *error set.
using BitmapSource = std::function<bool(uint32_t index, std::string* bitmap, std::string* error)>;

// The page of a document. False with *error set when a bitmap could not be
// had.
bool writeHtml(const Document& document, const BitmapSource& bitmaps, std::string* html, std::string* error);

// The list marker of a list item: the number for types 3..7 ("A", "a", "I",
// "i", "1") as letters, roman numerals or digits followed by a dot, or a
// bullet for types 0..2 (disc, circle, square). Empty for other types.
std::string listMarker(uint32_t listType, uint32_t number);

}  // namespace norvo::viewer
