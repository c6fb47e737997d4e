// Real manuals shipped with the system, converted with link following on
// the test host and checked against lxml's reading of their pages
// (tests/assembly/check_site.py).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/document_reader.h"
#include "tests/support/files.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;

struct Manual {
    const char* start;
    uint32_t minPages;
    const char* check;  // options of the checker
};

// Hundreds of pages with many anchors; a set of pages with tables; a
// frameset. The frameset's manual writes line breaks as «<br/>», which the
// tag reader takes for an unknown element, so only its links are compared.
constexpr Manual kManuals[] = {
    {"/usr/share/doc/postgresql-doc-15/html/index.html", 500, ""},
    {"/usr/share/doc/git-doc/index.html", 50, ""},
    {"/usr/share/doc/ant/manual/index.html", 50, "--links-only "},
};

TEST(RealSites, LinksLandOnTheirTargetsAndEveryPageIsThere) {
    if (std::system("/usr/bin/python3 -c 'import lxml.html' 2>/dev/null") != 0)
        GTEST_SKIP() << "/usr/bin/python3 with lxml is not available";
    int converted = 0;
    for (const Manual& m : kManuals) {
        if (!fs::exists(m.start)) continue;
        SCOPED_TRACE(m.start);
        test::TestHost host;
        for (const auto& e : fs::recursive_directory_iterator(fs::path(m.start).parent_path()))
            if (e.is_regular_file()) host.setFile(e.path().string(), test::readFile(e.path().string()));
        ConversionRequest request = host.requestFor(m.start, "/out.pdb", "Manual");
        ASSERT_EQ(convertDocument(request), Success);
        EXPECT_EQ(host.leftovers(), "");
        const test::ReadDocument d = test::readDocument(host.file("/out.pdb"));
        ASSERT_EQ(d.error, "");

        char dir[] = "/tmp/norvo-real-site-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string base = dir;
        std::string pages, ends = std::to_string(d.firstPageStart) + "\n", links;
        // A page was loaded when a percentage follows its name; a file
        // refused after opening has none.
        uint32_t count = 0;
        for (size_t i = 0; i < host.progress.size(); ++i)
            if (host.progress[i].kind == ItemName && i + 1 < host.progress.size() &&
                host.progress[i + 1].kind == Percent) {
                pages += host.progress[i].name + "\n";
                ++count;
            }
        for (uint32_t end : d.pageEnds) ends += std::to_string(end) + "\n";
        for (const auto& l : d.mergedLinks())
            links += std::to_string(l.start) + " " + std::to_string(l.length) + " " +
                     std::to_string(l.target) + "\n";
        EXPECT_GE(count, m.minPages);
        test::writeFile(base + "/pages.txt", pages);
        test::writeFile(base + "/ends.txt", ends);
        test::writeFile(base + "/links.txt", links);
        test::writeFile(base + "/text.bin", d.text);
        const std::string command =
            std::string("/usr/bin/python3 " NORVO_SOURCE_DIR "/tests/assembly/check_site.py ") + m.check +
            base + " 2>&1";
        std::string report;
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, p)) report.append(buffer, n);
        EXPECT_EQ(pclose(p), 0) << report;
        std::system(("rm -rf '" + base + "'").c_str());
        ++converted;
    }
    if (converted == 0) GTEST_SKIP() << "no manual installed";
}

}  // namespace
}  // namespace norvo
