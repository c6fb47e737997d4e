// Real HTML manuals of several sites, parsed by the converter and by lxml's
// HTML parser: the links, anchors and image references registered
// (page_links.py), and the bold, italic and monospaced state of the words
// (page_styles.py), must be those lxml finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/html_page.h"
#include "tests/support/prerequisites.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Manuals installed by the test command; at most this many pages of each,
// in name order.
const std::vector<std::pair<std::string, size_t>> kManuals = {
    {"/usr/share/doc/sqlite3", 120},
    {"/usr/share/doc/git-doc", 80},
    {"/usr/share/doc/exim4-doc-html/spec_html", 60},
    {"/usr/share/doc/diffutils", 40},
};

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

class ManualPages : public testing::Test {
protected:
    void SetUp() override {
        NORVO_REQUIRE(pythonHas("lxml"), "python3-lxml");
        for (const auto& [dir, most] : kManuals) {
            std::error_code ec;
            std::vector<std::string> found;
            for (const auto& e : std::filesystem::directory_iterator(dir, ec))
                if (e.is_regular_file() && e.path().extension() == ".html" && e.file_size() > 0)
                    found.push_back(e.path().string());
            std::sort(found.begin(), found.end());
            if (found.size() > most) found.resize(most);
            pages_.insert(pages_.end(), found.begin(), found.end());
        }
        NORVO_REQUIRE(!pages_.empty(), "the HTML manuals of the list");
        for (const std::string& path : pages_) bodies_.push_back(pageBody(path));
    }

    // The tab-separated fields after the path of each line the script prints
    // for the page bodies, by page.
    std::vector<std::vector<std::string>> runScript(const char* script) {
        const TempFolder dir("manuals");
        EXPECT_TRUE(dir.ok());
        const std::string list = dir / "pages.txt", out = dir / "out.txt";
        std::string listing;
        for (size_t i = 0; i < bodies_.size(); ++i) {
            const std::string name = dir / (std::to_string(i) + ".html");
            writeFile(name, bodies_[i]);
            listing += name + "\n";
        }
        writeFile(list, listing);
        const std::string command = std::string(kPython) + " " NORVO_SOURCE_DIR "/tests/html/" + script +
                                    " < '" + list + "' > '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<std::vector<std::string>> rows;
        std::istringstream lines(readFile(out));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f = split(line, '\t');
            f.erase(f.begin());
            rows.push_back(f);
        }
        EXPECT_EQ(rows.size(), pages_.size());
        return rows;
    }

    ParsedPage parse(size_t i, const PageSetup& base = {}) {
        PageSetup setup = base;
        setup.path = pages_[i];
        ParsedPage p = parseHtmlPage(bodies_[i], setup);
        EXPECT_EQ(p.result, 1) << pages_[i];
        EXPECT_EQ(p.leftovers, "") << pages_[i];
        return p;
    }

    std::vector<std::string> pages_, bodies_;
};

// The converter's string as page_links.py writes lxml's.
std::string comparable(const std::string& s) {
    for (unsigned char ch : s)
        if (ch < 0x20 || ch >= 0x7F || ch == '&' || ch == '%') return "\x02";
    return s;
}

// A list page_links.py wrote: each element begins with the byte 0x01.
std::vector<std::string> listOf(const std::string& field) {
    std::vector<std::string> v = split(field, '\x01');
    v.erase(v.begin());
    return v;
}

TEST_F(ManualPages, LinksAnchorsAndImagesAreThoseLxmlFinds) {
    const auto rows = runScript("page_links.py");
    ASSERT_EQ(rows.size(), pages_.size());
    PageSetup setup;
    setup.options.includeImages = 1;
    size_t links = 0, anchors = 0, images = 0;
    for (size_t i = 0; i < pages_.size(); ++i) {
        SCOPED_TRACE(pages_[i]);
        ASSERT_EQ(rows[i].size(), 3u);
        ParsedPage p = parse(i, setup);

        std::vector<std::string> fragments;
        for (const LinkRecord& l : p.links) fragments.push_back(comparable(l.fragment));
        // A link still open at the end of the page is not registered.
        std::vector<std::string> closed = listOf(rows[i][0]);
        if (closed.size() == fragments.size() + 1) closed.pop_back();
        EXPECT_EQ(fragments, closed);

        std::vector<std::string> names;
        for (const AnchorRecord& a : p.anchors) names.push_back(comparable(a.name));
        EXPECT_EQ(names, listOf(rows[i][1]));

        size_t refs =
            std::count_if(p.items.begin(), p.items.end(), [](const ItemRecord& r) { return r.kind == 3; });
        EXPECT_EQ(refs, std::stoul(rows[i][2]));
        links += p.links.size();
        anchors += p.anchors.size();
        images += refs;
    }
    // The manuals exercise every kind.
    EXPECT_GT(links, 1000u);
    EXPECT_GT(anchors, 100u);
    EXPECT_GT(images, 0u);
}

// For each word and each of bold, italic and monospaced: whether every
// occurrence has it on all characters (1), none (0), or it varies (2).
using WordStates = std::map<std::string, std::string>;

void addWord(WordStates* w, const std::string& word, const std::string& states) {
    auto [it, fresh] = w->emplace(word, states);
    if (fresh) return;
    for (size_t k = 0; k < 3; ++k)
        if (it->second[k] != states[k]) it->second[k] = '2';
}

WordStates ourWords(const ParsedPage& p) {
    // The state of each character of the text, from the style runs.
    std::vector<StyleRecord> at(p.text.size(), defaultStyle());
    for (size_t e = 0; e < p.styles.size(); ++e) {
        size_t to = e + 1 < p.styles.size() ? p.styles[e + 1].pos : p.text.size();
        for (size_t i = p.styles[e].pos; i < to && i < at.size(); ++i) at[i] = p.styles[e].style;
    }
    WordStates w;
    for (size_t i = 0; i < p.text.size();) {
        if (!std::isalnum(static_cast<unsigned char>(p.text[i])) ||
            static_cast<unsigned char>(p.text[i]) >= 0x80) {
            ++i;
            continue;
        }
        size_t j = i;
        int on[3] = {0, 0, 0};
        for (; j < p.text.size() && std::isalnum(static_cast<unsigned char>(p.text[j])); ++j) {
            on[0] += at[j].bold == 1;
            on[1] += at[j].italic == 1;
            on[2] += at[j].mono == 1;
        }
        std::string states;
        for (int k : on) states += k == 0 ? '0' : (static_cast<size_t>(k) == j - i ? '1' : '2');
        addWord(&w, p.text.substr(i, j - i), states);
        i = j;
    }
    return w;
}

TEST_F(ManualPages, BoldItalicAndMonospacedWordsAreThoseLxmlFinds) {
    const auto rows = runScript("page_styles.py");
    ASSERT_EQ(rows.size(), pages_.size());
    static const char* const kKinds[3] = {"bold", "italic", "monospaced"};
    size_t styled[3] = {0, 0, 0};  // words lxml and the document agree are wholly styled
    for (size_t i = 0; i < pages_.size(); ++i) {
        SCOPED_TRACE(pages_[i]);
        ASSERT_EQ(rows[i].size(), 1u);
        WordStates theirs;
        for (const std::string& item : split(rows[i][0], '\x02')) {
            std::vector<std::string> ws = split(item, '\x01');
            if (ws.size() == 2) addWord(&theirs, ws[0], ws[1]);
        }
        WordStates ours = ourWords(parse(i));
        // A word lxml always sees in a state has it on every occurrence in the
        // document; a word lxml never sees in it is never wholly in it. (Where
        // markup is malformed, lxml may move elements out of the one that
        // styles them, as it moves the items of «<UL><PRE><LI>» out of the
        // PRE; the document keeps them styled, as browsers do.)
        int reported = 0;
        for (const auto& [word, states] : theirs) {
            auto it = ours.find(word);
            if (it == ours.end()) continue;
            for (size_t k = 0; k < 3; ++k) {
                if (states[k] == '2') continue;
                if (it->second[k] == states[k]) {
                    styled[k] += states[k] == '1';
                } else if (states[k] == '1' || it->second[k] == '1') {
                    if (reported++ < 5)
                        ADD_FAILURE() << "«" << word << "» " << kKinds[k] << ": lxml " << states[k]
                                      << ", ours " << it->second[k];
                }
            }
        }
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_GT(styled[k], 100u) << kKinds[k];
}

}  // namespace
}  // namespace norvo::test
