// Whole sites: real HTML manuals converted by the program with link
// following, the document decoded by the test reader and checked against
// the pages by the whole-site checker (tests/support/site_check.h).
//
// The manuals come from Debian packages that scripts/test-all installs.
// NORVO_SITE_START (a start page) with NORVO_SITE_ARGS (options, split at
// spaces) checks a site of your choice instead of the Exim manual, for the
// full manuals by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "tests/support/document_reader.h"
#include "tests/support/files.h"
#include "tests/support/site_check.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

struct Site {
    const char* name;
    std::string startPage;
    std::vector<std::string> options;  // program options before the source
    bool linksOnly = false;            // page by page, compare links but not words
};

// Converts the site with the program, its temporary files in dir, into
// dir/site.pdb, and decodes the document.
void convert(const std::string& startPage, const std::vector<std::string>& options, const std::string& dir,
             ReadDocument* d) {
    struct stat st {};
    ASSERT_EQ(stat(startPage.c_str(), &st), 0)
        << startPage << " is missing: scripts/test-all installs the manuals these tests read";
    const std::string out = dir + "/site.pdb", log = dir + "/log";
    std::string cmd = "env";
    addShellWord(&cmd, "TMPDIR=" + dir);
    addShellWord(&cmd, NORVO_CLI);
    cmd += " -y";
    for (const std::string& o : options) addShellWord(&cmd, o);
    addShellWord(&cmd, startPage);
    addShellWord(&cmd, out);
    cmd += " </dev/null >";
    addShellWord(&cmd, log);
    cmd += " 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string output = readFile(log);
    EXPECT_EQ(status, 0) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    ASSERT_NE(output.find("Conversion successfully completed."), std::string::npos)
        << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    *d = readDocument(readFile(out));
    ASSERT_EQ(d->error, "");
}

// Converts the site with the program, decodes it (into *out when given) and
// runs the checker.
void convertAndCheck(const Site& site, ReadDocument* out = nullptr) {
    TempFolder dir("site");
    ASSERT_TRUE(dir.ok());
    ReadDocument local;
    ReadDocument& d = out != nullptr ? *out : local;
    ASSERT_NO_FATAL_FAILURE(convert(site.startPage, site.options, dir.path(), &d));
    const SiteReport report = checkSite(d, {site.startPage, site.options, {}, site.linksOnly}, dir.path());
    EXPECT_TRUE(report.passed) << report.text;
    const std::string& r = report.text;
    std::printf("%s: %s", site.name, r.substr(r.size() > 600 ? r.size() - 600 : 0).c_str());

    // The temporary directory holds nothing but what this test wrote: the
    // program left no working file behind.
    EXPECT_EQ(directoryEntries(dir.path()),
              (std::set<std::string>{"site.pdb", "site.json", "check.log", "log"}));
    if (!report.passed || std::getenv("NORVO_SITE_KEEP") != nullptr) {
        dir.keep();
        std::printf("kept in %s\n", dir.path().c_str());
    }
}

// A site in a folder whose names hold spaces, a leading dash and UTF-8, linked
// both as written and percent-escaped: both spellings reach the one page, and
// an https address is a web page of another site, listed as unresolved.
TEST(RealSites, NamesWithSpacesDashesAndUtf8) {
    const TempFolder root("names");
    ASSERT_TRUE(root.ok());
    const std::string dir = root / "dir with space", sub = dir + "/\xc3\xbcn\xc3\xaf";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string start = dir + "/-start page.html";
    writeFile(start,
              "<title>T\xc3\xaftle</title><p>Start <a href=\"%C3%BCn%C3%AF/p%202.html#a\">go</a> "
              "<a href=\"\xc3\xbcn\xc3\xaf/p 2.html\">direct</a> <a href=\"https://example.com/x\">web</a> "
              "<a href=\"mailto:a@b\">m</a> caf\xc3\xa9</p>");
    writeFile(sub + "/p 2.html", "<p>first <a name=\"a\">Anchored</a> here \xc3\xa9t\xc3\xa9</p>");
    convertAndCheck({"names", start, {"-U"}});
}

// The checker passes a small site and fails on each fault planted in its
// document or its report of loaded pages, both in what it reads as a
// browser's parser does and page by page.
TEST(SiteChecker, FailsOnEachPlantedFault) {
    const TempFolder site("checker-site"), dir("checker");
    ASSERT_TRUE(site.ok() && dir.ok());
    const std::string start = site / "index.html", b = site / "b.html";
    writeFile(start,
              "<p>Start -- <a href=\"b.html#there\">to the anchor</a> or "
              "<a href=\"b.html\">to the top</a></p>");
    writeFile(b, "<p>Page b opens here</p><p>then <a name=\"there\">anchored words</a> follow</p>");
    ReadDocument clean;
    ASSERT_NO_FATAL_FAILURE(convert(start, {}, dir.path(), &clean));
    const SiteCheck check{start, {}, {start, b}, false};
    const SiteReport passed = checkSite(clean, check, dir.path());
    ASSERT_TRUE(passed.passed) << passed.text;

    auto at = [&](const std::string& word) { return clean.text.find(word); };
    ASSERT_NE(at("--"), std::string::npos);
    ASSERT_NE(at("anchored"), std::string::npos);
    struct Plant {
        const char* name;
        std::function<void(ReadDocument*, SiteCheck*)> apply;
    };
    const Plant plants[] = {
        {"a word changed", [&](ReadDocument* d, SiteCheck*) { d->text.replace(at("opens"), 5, "opena"); }},
        // Extra letters pass the reading in order; page by page they do not.
        {"a word added", [&](ReadDocument* d, SiteCheck*) { d->text.replace(at("--"), 2, "zz"); }},
        {"a link moved off its anchor",
         [&](ReadDocument* d, SiteCheck*) {
             for (LinkSpan& l : d->links)
                 if (l.target == at("anchored")) ++l.target;
         }},
        // Onto the white space that ends the page before: the same words
        // follow, but it is not the page's first character.
        {"a link moved before the top of its page",
         [&](ReadDocument* d, SiteCheck*) {
             for (LinkSpan& l : d->links)
                 if (l.target == d->pageEnds[0]) --l.target;
         }},
        {"a page end moved", [&](ReadDocument* d, SiteCheck*) { d->pageEnds[0] -= 3; }},
        {"the pages reported in another order",
         [&](ReadDocument*, SiteCheck* c) {
             c->loaded = {b, start};
         }},
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.name);
        ReadDocument d = clean;
        SiteCheck c = check;
        p.apply(&d, &c);
        const SiteReport report = checkSite(d, c, dir.path());
        EXPECT_FALSE(report.passed) << report.text;
    }
}

// The headings of a Sphinx page that end in its permalink: the plain text
// before each «<a class="headerlink"», as written in the page (UTF-8).
std::vector<std::string> permalinkHeadings(const std::string& page) {
    std::vector<std::string> titles;
    const std::string mark = "<a class=\"headerlink\"";
    for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1)) {
        const size_t open = page.rfind('>', at);
        const std::string title = page.substr(open + 1, at - open - 1);
        if (open != std::string::npos && !title.empty() && title.find_first_of("<&\n") == std::string::npos)
            titles.push_back(title);
    }
    return titles;
}

// A Sphinx manual, UTF-8 throughout, its section anchors on ID attributes,
// its "this page" links empty HREFs: no character arrives as the bytes of
// its UTF-8 read one by one («Ã©», «Â¶», «â€”»), every heading reads
// «Title¶» with the pilcrow as its one byte, and the checker finds every
// fragment link on its heading's text.
TEST(RealSites, SphinxManualUtf8WithIdAnchors) {
    const std::string root = "/usr/share/doc/python3-routes/html";
    ReadDocument d;
    ASSERT_NO_FATAL_FAILURE(convertAndCheck({"routes", root + "/index.html", {}}, &d));
    for (const char* mojibake : {"\xC3", "\xC2", "\xE2\x80"})
        EXPECT_EQ(d.text.find(mojibake), std::string::npos) << d.text.substr(d.text.find(mojibake) - 40, 80);
    size_t headings = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string page = e.path().string();
        if (e.path().extension() != ".html") continue;
        for (const std::string& title : permalinkHeadings(readFile(page))) {
            if (title.find('\x80') != std::string::npos || title.find('\xC3') != std::string::npos) continue;
            EXPECT_NE(d.text.find(title + "\xB6"), std::string::npos) << page << ": " << title;
            ++headings;
        }
    }
    EXPECT_GT(headings, 30u);
}

// Old DocBook output: named anchors on nearly every heading, option tables.
TEST(RealSites, ValgrindManualEveryPage) {
    convertAndCheck({"valgrind", "/usr/share/doc/valgrind/html/index.html", {}});
}

// A frameset start page whose frames are the table of contents and a cover;
// attribute tables on every task page. The manual comments out passages
// with «<!--» directly followed by text, which the tag reader takes for a
// tag that ends at the first ">", so page by page only its links are
// compared.
TEST(RealSites, AntManualFramesetEveryPage) {
    convertAndCheck({"ant", "/usr/share/doc/ant/manual/index.html", {}, true});
}

// Git's manual pages from git.html on: command pages that link to each
// other, named anchors, the .txt sources of some pages linked as text.
TEST(RealSites, GitManualEveryPage) { convertAndCheck({"git", "/usr/share/doc/git-doc/git.html", {}}); }

// A depth limit and the unresolved-link list: the links out of the last
// loaded level land on the list's lines.
TEST(RealSites, PostgresManualTwoLevelsWithUnresolvedList) {
    convertAndCheck({"postgresql", "/usr/share/doc/postgresql-doc-15/html/index.html", {"-d1", "-U"}});
}

// The site NORVO_SITE_START names, converted with the NORVO_SITE_ARGS
// options; without it, the Exim manual: chapters of long option lists, each
// entry an anchor that the index pages link to.
TEST(RealSites, SiteFromEnvironmentOrEximManual) {
    const char* start = std::getenv("NORVO_SITE_START");
    if (start == nullptr) {
        convertAndCheck({"exim", "/usr/share/doc/exim4-doc-html/spec_html/index.html", {}});
        return;
    }
    std::vector<std::string> options;
    std::istringstream args(std::getenv("NORVO_SITE_ARGS") ? std::getenv("NORVO_SITE_ARGS") : "");
    for (std::string a; args >> a;) options.push_back(a);
    convertAndCheck({"environment", start, options});
}

}  // namespace
}  // namespace norvo::test
