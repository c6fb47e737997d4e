// Table checks over parsed pages for the HTML tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/html_page.h"

namespace norvo::test {

// A page and the exact document text it must give.
struct PageTextCase {
    const char* name;
    std::string page;
    std::string want;
};

// Parses each page with setup and expects its text, a successful parse and
// nothing left open.
inline void expectPageTexts(const std::vector<PageTextCase>& cases, const PageSetup& setup = {}) {
    for (const PageTextCase& c : cases) {
        ParsedPage p = parseHtmlPage(c.page, setup);
        EXPECT_EQ(p.result, 1) << c.name;
        EXPECT_EQ(p.text, c.want) << c.name;
        EXPECT_EQ(p.leftovers, "") << c.name;
    }
}

}  // namespace norvo::test
