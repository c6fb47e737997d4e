/*
 * Checks the names derived from a source name: the destination file and bare file name through two
 * tables, and the document title through a fixture with a test host. Each table row feeds one
 * parameterized test that checks both names. Title tests plant files in the host, then ask for the
 * title. Together they fix the order of choice: a non-empty given title, then a name stored in the
 * document, then the file name.
 */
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

// The cast keeps bytes above 127 from reaching isalnum as negative values, for which its behavior
// is undefined. "a.b/c" prints as a_b_c.
void PrintTo(const NameCase& c, std::ostream* os) {
    for (char ch : c.source) *os << (std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
}

class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, ReplacesOrAppendsTheExtension) {
    EXPECT_EQ(deriveDestinationName(GetParam().source), GetParam().destination);
    EXPECT_EQ(fileNamePart(GetParam().source), GetParam().fileName);
}

// An extension starts at the last dot of the last segment, so "a.b/c" gets ".pdb" appended. Only
// '/' separates folders: in "a.b\c" the dot counts, which gives "a.pdb". A dot that opens the
// segment starts no extension, as ".profile" shows.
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
    // The title is held in a variable so that the handle count is checked after the lookup has
    // ended, also when the file was missing or rejected.
    std::string title(const std::optional<std::string>& given, const std::string& source) {
        std::string t = documentTitle(given, source, host.callbacks());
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
    // The name fills the first 32 bytes of the database, so replacing exactly that many leaves the
    // type, creator and records where they were.
    full.replace(0, 32, std::string(32, 'N'));
    host.setFile("full.pdb", full);
    EXPECT_EQ(title(std::nullopt, "full.pdb"), std::string(32, 'N'));
}

TEST_F(TitleTest, TitleOfAnHtmlPage) {
    host.setFile("index.htm", "<HTML><HEAD><TITLE>  The &amp; Page  </TITLE></HEAD><BODY>x");
    // With no closing tag the title runs to the end of the file, and its 40 letters are cut to 32.
    host.setFile("long.htm", "<title>" + std::string(40, 'L'));
    host.setFile("headless.htm", "<HEAD></HEAD><TITLE>late</TITLE>");  // the head had no title
    EXPECT_EQ(title(std::nullopt, "index.htm"), "The & Page");
    EXPECT_EQ(title(std::nullopt, "long.htm"), std::string(32, 'L'));
    EXPECT_EQ(title(std::nullopt, "headless.htm"), "headless");
}

TEST_F(TitleTest, FallsBackToTheFileName) {
    host.setFile("dir/other.pdb", makeDatabase("Other", "BOOK", "ZuTa", {"x"}));
    // A database header takes 78 bytes, record count included. One byte less makes the file fall
    // back to its name, although the stored name and type are still there.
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
