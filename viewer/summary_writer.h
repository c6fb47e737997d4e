// The plain views of a document: its text as UTF-8, and a summary of its
// header, records and contents.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/norvo.h"

namespace norvo::viewer {

std::string documentText(const Document& document);

// Title, kind, dates, record counts by kind, text length, pages, links,
// anchors, images with their sizes and bookmarks, one "Field: value" line
// each (lists indented under their count).
std::string documentSummary(const Document& document);

// A Palm date (seconds since 1904-01-01, every fourth year a leap year) as
// "YYYY-MM-DD hh:mm:ss"; "none" for 0.
std::string formatPalmDate(uint32_t seconds);

// The distinct positions inside the text (up to its end) that links and
// bookmarks target, ascending.
std::vector<uint32_t> anchorPositions(const Document& document);

}  // namespace norvo::viewer
