// Real HTML manuals shipped in Debian packages (installed by the test
// command), several sites' worth of generated and hand-written markup: every
// page must read as HTML and parse to its end, leave nothing open, and give
// a document text whose words are those lxml finds in the page's body
// (tests/html/compare_words.py says what is deliberately left out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/html/html_detect.h"
#include "engine/html/parse_context.h"
#include "engine/html/tag_handlers.h"
#include "tests/support/files.h"
#include "tests/support/prerequisites.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

// The manuals, and how many of each one's pages are taken: every step-th
// in name order, so that the run stays short.
struct Manual {
    const char* dir;
    int step;
};
constexpr Manual kManuals[] = {
    {"/usr/share/doc/git-doc", 1},
    {"/usr/share/doc/sqlite3", 1},
    {"/usr/share/doc/postgresql-doc-15/html", 3},
};

std::vector<std::string> pages() {
    std::vector<std::string> all;
    for (const Manual& m : kManuals) {
        if (!fs::is_directory(m.dir)) continue;
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(m.dir))
            if (e.is_regular_file() && (e.path().extension() == ".html" || e.path().extension() == ".htm"))
                found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        for (size_t i = 0; i < found.size(); i += static_cast<size_t>(m.step)) all.push_back(found[i]);
    }
    return all;
}

// The document text of one page parsed on its own, on a fresh test host.
std::string parseAlone(const std::string& path) {
    TestHost host;
    host.setFile("page.html", readFile(path));
    const HostCallbacks* cb = host.callbacks();
    FileHandle page = cb->open(cb->userData, "page.html", 0);
    EXPECT_EQ(isHtmlFile(cb, "page.html", page), 1);
    FileHandle text = cb->openTemp(cb->userData);
    ParseContext* c = createContext(cb, nullptr);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return "";
    c->text.textStream = text;
    EXPECT_EQ(attachPage(c, 0, page), 1);
    EXPECT_EQ(parsePage(c), 1);
    const std::string result = host.contents(text);
    EXPECT_EQ(result.size(), c->text.textPos);
    releaseContext(cb, c);
    cb->close(cb->userData, text);
    cb->close(cb->userData, page);
    EXPECT_EQ(host.leftovers(), "");
    return result;
}

TEST(RealPages, WordsMatchAnIndependentParser) {
    NORVO_REQUIRE(pythonHas("lxml.html"), "/usr/bin/python3 with lxml");
    const std::vector<std::string> list = pages();
    NORVO_REQUIRE(!list.empty(), "the HTML manuals of the list");
    EXPECT_GE(list.size(), 300u);

    const TempFolder dir("real-pages");
    ASSERT_TRUE(dir.ok());
    const std::string manifest = dir / "manifest";
    {
        std::ofstream m(manifest);
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(list[i]);
            const std::string out = dir / (std::to_string(i) + ".txt");
            writeFile(out, parseAlone(list[i]));
            m << list[i] << '\t' << out << '\n';
        }
    }
    const std::string command =
        "/usr/bin/python3 " NORVO_SOURCE_DIR "/tests/html/compare_words.py " + manifest;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string report;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) report.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << report;
    std::printf("%s", report.substr(report.rfind('\n', report.size() - 2) + 1).c_str());
}

}  // namespace
}  // namespace norvo::test
