// Whole sites: real HTML manuals converted by the program with link
// following, the document decoded by the test reader and handed, as JSON,
// to tests/site/check_site.py, which parses the same pages with lxml and
// checks that every page's words are in the document, in page order, and
// that every internal link lands on the text it names.
//
// The manuals come from Debian packages that scripts/test-all installs.
// NORVO_SITE_START (a start page) with NORVO_SITE_ARGS (options, split at
// spaces) runs one more site of your choice, for the full manuals by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/document_reader.h"
#include "tests/support/files.h"

namespace norvo::test {
namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    char buf[8];
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", c);  // the byte as a code point 0..255
            out += buf;
        }
    }
    return out + "\"";
}

// What the checker needs of a decoded document.
std::string documentJson(const ReadDocument& d) {
    std::ostringstream o;
    o << "{\"text\":" << jsonString(d.text) << ",\"firstPageStart\":" << d.firstPageStart
      << ",\"pageCount\":" << d.header.pageCount << ",\"pageEnds\":[";
    for (size_t i = 0; i < d.pageEnds.size(); ++i) o << (i ? "," : "") << d.pageEnds[i];
    o << "],\"links\":[";
    bool first = true;
    for (const LinkSpan& l : d.mergedLinks()) {
        o << (first ? "" : ",") << "[" << l.start << "," << l.length << "," << l.target << ","
          << (l.external() ? 1 : 0) << "]";
        first = false;
    }
    o << "]}";
    return o.str();
}

// Appends a space and the word, quoted for the shell.
void addWord(std::string* command, const std::string& word) {
    *command += " '";
    for (char c : word) {
        if (c == '\'') {
            *command += "'\\''";
        } else {
            *command += c;
        }
    }
    *command += '\'';
}

struct Site {
    const char* name;
    const char* startPage;
    std::vector<std::string> options;  // program options before the source
};

// Converts the site, decodes it and runs the checker; returns the checker's
// report.
void convertAndCheck(const Site& site) {
    struct stat st {};
    ASSERT_EQ(stat(site.startPage, &st), 0)
        << site.startPage << " is missing: scripts/test-all installs the manuals these tests read";

    char dirTemplate[] = "/tmp/norvo-site-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string out = dir + "/site.pdb", json = dir + "/site.json", log = dir + "/log";

    std::string cmd = "env";
    addWord(&cmd, "TMPDIR=" + dir);
    addWord(&cmd, NORVO_CLI);
    cmd += " -y";
    for (const std::string& o : site.options) addWord(&cmd, o);
    addWord(&cmd, site.startPage);
    addWord(&cmd, out);
    cmd += " </dev/null >";
    addWord(&cmd, log);
    cmd += " 2>&1";
    const int status = std::system(cmd.c_str());
    const std::string output = readFile(log);
    EXPECT_EQ(status, 0) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
    ASSERT_NE(output.find("Conversion successfully completed."), std::string::npos)
        << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);

    const ReadDocument d = readDocument(readFile(out));
    ASSERT_EQ(d.error, "");
    writeFile(json, documentJson(d));

    std::string check = "/usr/bin/python3";
    addWord(&check, NORVO_SOURCE_DIR "/tests/site/check_site.py");
    for (const std::string& o : site.options) addWord(&check, o);
    addWord(&check, site.startPage);
    addWord(&check, json);
    check += " >";
    addWord(&check, log);
    check += " 2>&1";
    const int checked = std::system(check.c_str());
    const std::string report = readFile(log);
    EXPECT_EQ(checked, 0) << report;
    std::printf("%s: %s", site.name, report.substr(report.size() > 600 ? report.size() - 600 : 0).c_str());

    // The temporary directory holds nothing but what this test wrote: the
    // program left no working file behind.
    EXPECT_EQ(directoryEntries(dir), (std::set<std::string>{"site.pdb", "site.json", "log"}));
    if (checked != 0 || std::getenv("NORVO_SITE_KEEP") != nullptr) {
        std::printf("kept in %s\n", dir.c_str());
        return;
    }
    for (const std::string& f : directoryEntries(dir)) unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
}

// A site in a folder whose names hold spaces, a leading dash and UTF-8, linked
// both as written and percent-escaped: both spellings reach the one page, and
// an https address is a web page of another site, listed as unresolved.
TEST(RealSites, NamesWithSpacesDashesAndUtf8) {
    char dirTemplate[] = "/tmp/norvo-names-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string root = dirTemplate, dir = root + "/dir with space", sub = dir + "/\xc3\xbcn\xc3\xaf";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string start = dir + "/-start page.html";
    writeFile(start,
              "<title>T\xc3\xaftle</title><p>Start <a href=\"%C3%BCn%C3%AF/p%202.html#a\">go</a> "
              "<a href=\"\xc3\xbcn\xc3\xaf/p 2.html\">direct</a> <a href=\"https://example.com/x\">web</a> "
              "<a href=\"mailto:a@b\">m</a> caf\xc3\xa9</p>");
    writeFile(sub + "/p 2.html", "<p>first <a name=\"a\">Anchored</a> here \xc3\xa9t\xc3\xa9</p>");
    convertAndCheck({"names", start.c_str(), {"-U"}});
    unlink((sub + "/p 2.html").c_str());
    unlink(start.c_str());
    rmdir(sub.c_str());
    rmdir(dir.c_str());
    rmdir(root.c_str());
}

// Old DocBook output: named anchors on nearly every heading, option tables.
TEST(RealSites, ValgrindManualEveryPage) {
    convertAndCheck({"valgrind", "/usr/share/doc/valgrind/html/index.html", {}});
}

// A frameset start page whose frames are the table of contents and a cover;
// attribute tables on every task page.
TEST(RealSites, AntManualFramesetEveryPage) {
    convertAndCheck({"ant", "/usr/share/doc/ant/manual/index.html", {}});
}

// Git's manual pages from git.html on: command pages that link to each
// other, named anchors, the .txt sources of some pages linked as text.
TEST(RealSites, GitManualEveryPage) { convertAndCheck({"git", "/usr/share/doc/git-doc/git.html", {}}); }

// A depth limit and the unresolved-link list: the links out of the last
// loaded level land on the list's lines.
TEST(RealSites, PostgresManualTwoLevelsWithUnresolvedList) {
    convertAndCheck({"postgresql", "/usr/share/doc/postgresql-doc-15/html/index.html", {"-d1", "-U"}});
}

TEST(RealSites, SiteFromEnvironment) {
    const char* start = std::getenv("NORVO_SITE_START");
    if (start == nullptr) GTEST_SKIP() << "NORVO_SITE_START names no start page";
    std::vector<std::string> options;
    std::istringstream args(std::getenv("NORVO_SITE_ARGS") ? std::getenv("NORVO_SITE_ARGS") : "");
    for (std::string a; args >> a;) options.push_back(a);
    convertAndCheck({"environment", start, options});
}

}  // namespace
}  // namespace norvo::test
