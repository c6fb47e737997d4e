// norvoview: reads a Norvo document or PalmDOC e-book through the console
// host and writes it as one HTML page, prints its text, or prints a summary.
//
//   norvoview [--html] DOC.pdb [OUT.html]
//   norvoview --text DOC.pdb
//   norvoview --info DOC.pdb
//
// The document is read whole and checked before anything is written; a
// damaged document gives one line on standard error naming the record and
// byte at fault. Exit status: 0 done, 1 the document could not be read or
// the page not written, 2 a usage error.
#pragma once

#include <string>
#include <vector>

#include "engine/norvo.h"

namespace norvo::viewer {

int runViewer(const std::vector<std::string>& args);

// The page's default name: the document's name with its ".pdb" extension
// (in any case) replaced by, or else followed by, ".html".
std::string defaultHtmlName(const std::string& document);

// The description of a read failure: "record R, byte B (file offset F): what",
// "record list entry K (file offset F): what" or "database header, byte B:
// what".
std::string describeFailure(const ReadFailure& f);

}  // namespace norvo::viewer
