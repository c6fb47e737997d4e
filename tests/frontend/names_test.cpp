#include "frontend/names.h"

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/documents.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

struct NameCase {
    std::string source;
    std::string destination;
    std::string fileName;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    for (char ch : c.source) *os << (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
}

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, ReplacesOrAppendsTheExtension) {
    EXPECT_EQ(deriveDestinationName(GetParam().source), GetParam().destination);
    EXPECT_EQ(fileNamePart(GetParam().source), GetParam().fileName);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    ::testing::Values(NameCase{"book.txt", "book.pdb", "book"},
                      NameCase{"dir/readme", "dir/readme.pdb", "readme"}, NameCase{"a.b/c", "a.b/c.pdb", "c"},
                      NameCase{"/home/a/x.tar.gz", "/home/a/x.tar.pdb", "x.tar"},
                      NameCase{"dir\\readme", "dir\\readme.pdb", "dir\\readme"},
                      NameCase{"a.b\\c", "a.pdb", "a"}, NameCase{"book.", "book.pdb", "book"},
                      NameCase{".profile", ".profile.pdb", ".profile"},
                      NameCase{"d/.cfg.txt", "d/.cfg.pdb", ".cfg"}, NameCase{"dir/", "dir/.pdb", ""}));

// A web address names a document in the current folder after its last
// path segment, or its host.
INSTANTIATE_TEST_SUITE_P(
    WebAddresses, NameTest,
    ::testing::Values(NameCase{"https://docs.example.org/guide/", "guide.pdb", "guide"},
                      NameCase{"http://h.org/a/index.html?x=1/y#top", "index.pdb", "index"},
                      NameCase{"HTTP://h.org/a/b.tar.gz", "b.tar.pdb", "b.tar"},
                      NameCase{"https://docs.example.org", "docs.example.org.pdb", "docs.example.org"},
                      NameCase{"http://user:pw@h.org:8080/", "h.org.pdb", "h.org"},
                      NameCase{"http://[::1]:8080/..//", "[::1].pdb", "[::1]"},
                      NameCase{"http://h.org?q=/x", "h.org.pdb", "h.org"}));

class TitleTest : public ::testing::Test {
protected:
    // The document text; a title that is not UTF-8 is shown as it is.
    std::string title(const std::optional<std::string>& given, const std::string& source) {
        const DocumentTitle t = full(given, source);
        EXPECT_EQ(t.shown, t.text);
        return t.text;
    }
    DocumentTitle full(const std::optional<std::string>& given, const std::string& source) {
        DocumentTitle t = documentTitle(given, source, host.callbacks());
        EXPECT_EQ(host.openHandles(), 0);
        return t;
    }
    TestHost host;
};

// An empty -i would leave the database without a name: the other rules give
// the title then.
TEST_F(TitleTest, GivenTitleWinsUnlessEmpty) {
    host.setFile("dir/book.pdb", makeDatabase("Stored", "TEXt", "REAd", {"x"}));
    EXPECT_EQ(title("", "dir/book.pdb"), "Stored");
    EXPECT_EQ(title("", "dir/notes.txt"), "notes");
    EXPECT_EQ(title("A title longer than thirty-one characters", "dir/book.pdb"),
              "A title longer than thirty-one characters");
}

TEST_F(TitleTest, DatabaseNameOfTextAndNorvoDatabases) {
    host.setFile("doc.pdb", makeDatabase("PalmDOC book", "TEXt", "REAd", {"x"}));
    host.setFile("norvo.pdb", makeDatabase("Norvo book", "ZuTa", "ZuTa", {"x"}));
    EXPECT_EQ(title(std::nullopt, "doc.pdb"), "PalmDOC book");
    EXPECT_EQ(title(std::nullopt, "norvo.pdb"), "Norvo book");

    // A name field without NUL gives all its 32 bytes.
    std::string full = makeDatabase("", "ZuTa", "ZuTa", {"x"});
    full.replace(0, 32, std::string(32, 'N'));
    host.setFile("full.pdb", full);
    EXPECT_EQ(title(std::nullopt, "full.pdb"), std::string(32, 'N'));
}

TEST_F(TitleTest, TitleOfAnHtmlPage) {
    host.setFile("index.htm", "<HTML><HEAD><TITLE>  The &amp; Page  </TITLE></HEAD><BODY>x");
    host.setFile("long.htm", "<title>" + std::string(40, 'L'));
    host.setFile("headless.htm", "<HEAD></HEAD><TITLE>late</TITLE>");  // the head had no title
    EXPECT_EQ(title(std::nullopt, "index.htm"), "The & Page");
    EXPECT_EQ(title(std::nullopt, "long.htm"), std::string(32, 'L'));
    EXPECT_EQ(title(std::nullopt, "headless.htm"), "headless");
}

// Titles in UTF-8 become document text, whole, before the HTML title is
// cut to 32 bytes; they are shown as given. A database's name and any
// other title stay as they are.
TEST_F(TitleTest, TitlesInUtf8BecomeDocumentText) {
    std::string accents;  // 40 characters, 80 bytes
    for (int k = 0; k < 40; ++k) accents += "\xC3\xA9";
    host.setFile("page.htm", "<title>" + accents + "</title>");
    host.setFile("mixed.htm", "<title>Caf\xC3\xA9 \xE2\x80\x94 menu</title>");
    host.setFile("latin.htm", "<title>Caf\xE9</title>");
    host.setFile("spaces.htm", "<title>\xE2\x80\x8B</title>");  // a zero-width space only
    host.setFile("named.pdb", makeDatabase("Caf\xC3\xA9", "TEXt", "REAd", {"x"}));
    const struct {
        std::optional<std::string> given;
        std::string source, text, shown;
    } cases[] = {
        {"Caf\xC3\xA9 \xE2\x99\xA0", "x.txt", "Caf\xE9 \x90", "Caf\xC3\xA9 \xE2\x99\xA0"},
        {"\xEF\xBB\xBF"
         "Caf\xE9",
         "x.txt", "Caf?",
         "\xEF\xBB\xBF"
         "Caf\xE9"},
        {"Caf\xE9", "x.txt", "Caf\xE9", "Caf\xE9"},
        {"\xE2\x80\x8B", "dir/r\xC3\xA9sum\xC3\xA9.txt", "r\xE9sum\xE9", "r\xC3\xA9sum\xC3\xA9"},
        {std::nullopt, "page.htm", std::string(32, '\xE9'), accents.substr(0, 64)},
        {std::nullopt, "mixed.htm", "Caf\xE9 \x97 menu", "Caf\xC3\xA9 \xE2\x80\x94 menu"},
        {std::nullopt, "latin.htm", "Caf\xE9", "Caf\xE9"},
        {std::nullopt, "spaces.htm", "spaces", "spaces"},
        {std::nullopt, "named.pdb", "Caf\xC3\xA9", "Caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        const DocumentTitle t = full(c.given, c.source);
        EXPECT_EQ(t.text, c.text) << c.source;
        EXPECT_EQ(t.shown, c.shown) << c.source;
    }
}

TEST_F(TitleTest, FallsBackToTheFileName) {
    host.setFile("dir/other.pdb", makeDatabase("Other", "BOOK", "ZuTa", {"x"}));
    std::string shortHeader = makeDatabase("Short", "TEXt", "REAd", {}).substr(0, 77);
    host.setFile("short.pdb", shortHeader);
    host.setFile("plain.txt", "just text, no markup\n");
    EXPECT_EQ(title(std::nullopt, "dir/other.pdb"), "other");
    EXPECT_EQ(title(std::nullopt, "short.pdb"), "short");
    EXPECT_EQ(title(std::nullopt, "plain.txt"), "plain");
    EXPECT_EQ(title(std::nullopt, "a.b/missing"), "missing");
}

}  // namespace
}  // namespace norvo::test
