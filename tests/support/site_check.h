// The whole-site checker: a decoded document of an HTML site converted with
// link following, handed as JSON to tests/support/check_site.py, which reads
// the site's pages with lxml on its own and checks every page's words and
// every link's target against the document.
#pragma once

#include <string>
#include <vector>

#include "tests/support/document_reader.h"

namespace norvo::test {

struct SiteCheck {
    std::string startPage;
    std::vector<std::string> options;  // the program options of the conversion
    // The pages the conversion reported loading, in order; checked against
    // the order the checker works out when not empty.
    std::vector<std::string> loaded;
    bool linksOnly = false;  // compare links but not words page by page
};

struct SiteReport {
    bool passed;
    std::string text;  // the checker's summary and problems
};

// Writes d into dir (as site.json, with the checker's log beside it) and runs
// the checker over it.
SiteReport checkSite(const ReadDocument& d, const SiteCheck& check, const std::string& dir);

// Appends a space and the word, quoted for the shell.
void addShellWord(std::string* command, const std::string& word);

}  // namespace norvo::test
