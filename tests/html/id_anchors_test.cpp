// ID attributes as anchors, on any element, and empty HREFs as links to the
// page itself: what the parse registers, and where a converted document's
// links land.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/norvo.h"
#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/html_page.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

// Each anchor, by name, and the text that follows its position.
struct AnchorCase {
    const char* name;
    std::string page;
    std::vector<std::pair<std::string, std::string>> want;  // anchor name, text at its position
};

TEST(IdAnchors, AnIdStandsWhereItsElementsTextBegins) {
    const AnchorCase cases[] = {
        {"a heading", "abc<h2 id=x>Title</h2>", {{"x", "Title"}}},
        {"after a break already pending", "abc<br><h2 id=x>Title", {{"x", "Title"}}},
        {"a section around a heading",
         "<p>abc</p><section id=a><h2 id=b>Title",
         {{"a", "Title"}, {"b", "Title"}}},
        {"a division then a paragraph", "<p>abc</p><div id=d><p>Para", {{"d", "Para"}}},
        {"an inline element", "abc <span id=s>word</span>", {{"s", "word"}}},
        {"a list item", "<ul><li id=i>item</ul>", {{"i", "item"}}},
        {"a table cell", "x<table><tr><td id=c>cell</table>", {{"c", "cell"}}},
        {"an unknown element", "<p>abc</p><nav id=n>\n<p>menu", {{"n", "menu"}}},
        {"an element whose text begins with a space", "abc<nav id=n>\n<p>menu", {{"n", " \n\nmenu"}}},
        {"a NAME and an ID of one value are one anchor", "<a name=n id=N>x</a>", {{"n", "x"}}},
        {"a NAME and another ID", "ab<a name=n id=m>x</a>", {{"n", "x"}, {"m", "x"}}},
        {"an ID on a link", "ab<a href=#z id=z>x</a>", {{"z", "x"}}},
        {"an ID on the title stands before it", "<title id=t>T</title>x", {{"t", "x"}}},
        {"an ID of white space names nothing", "<p id=\"  \">x", {}},
        {"an end tag's ID names nothing", "x</p id=e>", {}},
        // As always: of two NAME anchors in a row, only the last moves.
        {"NAME anchors as before", "abc<a name=p></a><a name=q></a><p>text", {{"p", ""}, {"q", "text"}}},
        {"a NAME joins an ID waiting before it",
         "abc<div id=p><a name=q></a></div><p>text",
         {{"p", "text"}, {"q", "text"}}},
    };
    for (const AnchorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedPage p = parseHtmlPage(c.page);
        ASSERT_EQ(p.anchors.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(p.anchors[i].name, c.want[i].first);
            EXPECT_EQ(p.text.substr(p.anchors[i].position, c.want[i].second.size()), c.want[i].second)
                << c.want[i].first << " at " << p.anchors[i].position;
        }
    }
}

// An image or a rule is the ID's place itself.
TEST(IdAnchors, AnIdOnAnImageOrRuleIsWhereItStands) {
    PageSetup images;
    images.options.includeImages = 1;
    for (const char* page : {"abc<img id=x src=a.gif>def", "abc<hr id=x>def", "<p>abc<p><img id=x src=a.gif>",
                             "<p>abc<div id=x><table border><tr><td>cell</table>"}) {
        const ParsedPage p = parseHtmlPage(page, images);
        ASSERT_EQ(p.anchors.size(), 1u) << page;
        ASSERT_GE(p.items.size(), 1u) << page;
        EXPECT_EQ(p.anchors[0].position, p.items[0].pos) << page;
    }
}

// A page with IDs and empty HREFs, and a UTF-8 page with a section ID.
ResultCode convertSite(TestHost& host) {
    host.setFile("/site/index.html",
                 "<p>Start <a href=\"#dup\">go</a> <a href=\"\">self</a> <a href>bare</a> "
                 "<a href=\"  \">blank</a> <a href=\"b.html#sec\">other</a></p>"
                 "<h2 id=dup>First heading</h2><p>text<h2 id=DUP>Second heading</h2>");
    host.setFile("/site/b.html",
                 "<meta charset=utf-8><p>Page b</p><section id=sec><h3>Section heading</h3><p>caf\xC3\xA9</p>"
                 "</section>");
    return convertDocument(host.requestFor("/site/index.html", "/out.pdb", "T"));
}

// In a converted document: links reach the element with the ID, the first
// of two with one name; an empty HREF is a link to the page itself, not to
// its folder.
TEST(IdAnchors, LinksLandOnTheFirstElementWithTheIdAndEmptyHrefsOnThePage) {
    TestHost host;
    ASSERT_EQ(convertSite(host), Success);
    const ReadDocument d = readDocument(host.file("/out.pdb"));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.linkTargetText("go", 13), "First heading");
    EXPECT_EQ(d.linkTargetText("other", 15), "Section heading");
    for (const char* self : {"self", "bare", "blank"})  // the page's start, the paragraph's line feeds first
        EXPECT_EQ(d.linkTargetText(self, 7), "\n\nStart") << self;
    EXPECT_EQ(d.find("Note:"), std::string::npos);  // no link is left unresolved
    EXPECT_NE(d.find("caf\xE9"), std::string::npos);
}

// Every host call of such a conversion fails in turn: each run ends with a
// clean result and nothing left open.
TEST(IdAnchors, EveryHostFaultEndsCleanly) {
    TestHost clean;
    ASSERT_EQ(convertSite(clean), Success);
    sweepFaults(clean,
                {kAllocFault, kOpenFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& k, int) {
                    const ResultCode r = convertSite(host);
                    EXPECT_EQ(host.leftovers(), "");
                    if (k.isCancel()) {
                        EXPECT_EQ(r, Canceled);
                    } else if (r == Success) {
                        EXPECT_EQ(readDocument(host.file("/out.pdb")).error, "");
                    }
                });
}

}  // namespace
}  // namespace norvo::test
