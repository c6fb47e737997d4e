// Real manuals shipped with the system, converted with link following on
// the test host and checked against lxml's reading of their pages by the
// whole-site checker (tests/support/site_check.h), which also checks the
// pages the conversion reported loading.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/document_reader.h"
#include "tests/support/files.h"
#include "tests/support/prerequisites.h"
#include "tests/support/site_check.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;

struct Manual {
    const char* start;
    uint32_t minPages;
    bool linksOnly;  // page by page, compare links but not words
};

// Hundreds of pages with many anchors; a set of pages with tables; a
// frameset. The frameset's manual comments out whole passages with
// «<!--» directly followed by text, which the tag reader takes for a tag
// that ends at the first ">", so only its links are compared.
constexpr Manual kManuals[] = {
    {"/usr/share/doc/postgresql-doc-15/html/index.html", 500, false},
    {"/usr/share/doc/git-doc/index.html", 50, false},
    {"/usr/share/doc/ant/manual/index.html", 50, true},
};

TEST(RealSites, LinksLandOnTheirTargetsAndEveryPageIsThere) {
    NORVO_REQUIRE(test::pythonHas("lxml.html"), "/usr/bin/python3 with lxml");
    std::string absent;
    for (const Manual& m : kManuals) {
        if (!fs::exists(m.start)) {
            absent += std::string(" ") + m.start;
            continue;
        }
        SCOPED_TRACE(m.start);
        // The start page as the program's own host names it, links resolved
        // (git-doc's index.html is a link to git.html), as the checker
        // expects.
        const std::string start = fs::canonical(m.start).string();
        test::TestHost host;
        for (const auto& e : fs::recursive_directory_iterator(fs::path(start).parent_path()))
            if (e.is_regular_file()) host.setFile(e.path().string(), test::readFile(e.path().string()));
        ConversionRequest request = host.requestFor(start.c_str(), "/out.pdb", "Manual");
        ASSERT_EQ(convertDocument(request), Success);
        EXPECT_EQ(host.leftovers(), "");
        const test::ReadDocument d = test::readDocument(host.file("/out.pdb"));
        ASSERT_EQ(d.error, "");

        // A page was loaded when a percentage follows its name; a file
        // refused after opening has none.
        std::vector<std::string> loaded;
        for (size_t i = 0; i < host.progress.size(); ++i)
            if (host.progress[i].kind == ItemName && i + 1 < host.progress.size() &&
                host.progress[i + 1].kind == Percent)
                loaded.push_back(host.progress[i].name);
        EXPECT_GE(loaded.size(), m.minPages);
        const test::TempFolder dir("real-site");
        ASSERT_TRUE(dir.ok());
        const test::SiteReport report = test::checkSite(d, {start, {}, loaded, m.linksOnly}, dir.path());
        EXPECT_TRUE(report.passed) << report.text;
    }
    NORVO_REQUIRE(absent.empty(), "the manuals" + absent);
}

}  // namespace
}  // namespace norvo
