// The links, anchors and image references registered for real HTML manuals,
// against what lxml's HTML parser finds in the same pages (page_links.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/html_page.h"

namespace norvo::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Manuals of several sites, installed by the test command; at most this many
// pages of each, in name order.
const std::vector<std::pair<std::string, size_t>> kManuals = {
    {"/usr/share/doc/sqlite3", 120},
    {"/usr/share/doc/git-doc", 80},
    {"/usr/share/doc/exim4-doc-html/spec_html", 60},
    {"/usr/share/doc/diffutils", 40},
};

std::vector<std::string> manualPages() {
    std::vector<std::string> pages;
    for (const auto& [dir, most] : kManuals) {
        std::error_code ec;
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.is_regular_file() && e.path().extension() == ".html" && e.file_size() > 0)
                found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        if (found.size() > most) found.resize(most);
        pages.insert(pages.end(), found.begin(), found.end());
    }
    return pages;
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string::size_type from = 0, at;
    while ((at = s.find(sep, from)) != std::string::npos) {
        parts.push_back(s.substr(from, at - from));
        from = at + 1;
    }
    parts.push_back(s.substr(from));
    return parts;
}

// The converter's string as page_links.py writes lxml's.
std::string comparable(const std::string& s) {
    for (unsigned char ch : s)
        if (ch < 0x20 || ch >= 0x7F || ch == '&' || ch == '%') return "\x02";
    return s;
}

struct Found {
    std::vector<std::string> fragments, names;
    size_t images = 0;
};

// A page up to its last HTML end tag: lxml drops what follows it, the
// converter does not.
std::string pageBody(const std::string& path) {
    std::string page = readFile(path);
    std::string folded = page;
    for (char& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string::size_type end = folded.rfind("</html>");
    if (end != std::string::npos) page.resize(end + 7);
    return page;
}

// What lxml finds in each page (the page bodies are written to dir), by
// index.
std::vector<Found> lxmlFindings(const std::vector<std::string>& bodies, const std::string& dir) {
    const std::string list = dir + "/pages.txt", out = dir + "/found.txt";
    std::string listing;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const std::string name = dir + "/" + std::to_string(i) + ".html";
        writeFile(name, bodies[i]);
        listing += name + "\n";
    }
    writeFile(list, listing);
    const std::string command = std::string(kPython) + " " NORVO_SOURCE_DIR "/tests/html/page_links.py < '" +
                                list + "' > '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<Found> found;
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = split(line, '\t');
        if (f.size() != 4) continue;
        Found& r = found.emplace_back();
        // Each list begins with its separator.
        r.fragments = split(f[1], '\x01');
        r.fragments.erase(r.fragments.begin());
        r.names = split(f[2], '\x01');
        r.names.erase(r.names.begin());
        r.images = std::stoul(f[3]);
    }
    return found;
}

TEST(ManualPages, LinksAnchorsAndImagesAreThoseLxmlFinds) {
    if (std::system((std::string(kPython) + " -c 'import lxml' > /dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python3-lxml is not installed";
    const std::vector<std::string> pages = manualPages();
    if (pages.empty()) GTEST_SKIP() << "no manuals installed";
    std::vector<std::string> bodies;
    for (const std::string& path : pages) bodies.push_back(pageBody(path));
    char dir[] = "/tmp/norvo-links-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::vector<Found> found = lxmlFindings(bodies, dir);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(found.size(), pages.size());

    PageSetup setup;
    setup.options.includeImages = 1;
    size_t links = 0, anchors = 0, images = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(pages[i]);
        setup.path = pages[i];
        ParsedPage p = parseHtmlPage(bodies[i], setup);
        ASSERT_EQ(p.result, 1);
        ASSERT_EQ(p.leftovers, "");
        const Found& want = found[i];

        std::vector<std::string> fragments;
        for (const LinkRecord& l : p.links) fragments.push_back(comparable(l.fragment));
        // A link still open at the end of the page is not registered.
        std::vector<std::string> closed = want.fragments;
        if (closed.size() == fragments.size() + 1) closed.pop_back();
        EXPECT_EQ(fragments, closed);

        std::vector<std::string> names;
        for (const AnchorRecord& a : p.anchors) names.push_back(comparable(a.name));
        EXPECT_EQ(names, want.names);

        size_t refs = std::count_if(p.items.begin(), p.items.end(), [](const ItemRecord& r) { return r.kind == 3; });
        EXPECT_EQ(refs, want.images);
        links += p.links.size();
        anchors += p.anchors.size();
        images += refs;
    }
    // The manuals exercise every kind.
    EXPECT_GT(links, 1000u);
    EXPECT_GT(anchors, 100u);
    EXPECT_GT(images, 0u);
}

}  // namespace
}  // namespace norvo::test
