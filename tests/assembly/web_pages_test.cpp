// Pages whose host tells where they came from (describe): a declared type
// decides HTML or text, and a redirected page is read at its final
// address, which leads to the same text as the address asked for.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/norvo.h"
#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::ReadDocument;
using test::TestHost;

struct WebPage {
    std::string bytes;
    std::string contentType;   // empty: a plain file
    std::string finalAddress;  // empty: where it was asked for
};

const char* const kStart = "http://docs.example.org/start";

// The start redirects into /guide/; a second address redirects to a page
// that is loaded already, a third off the site.
std::map<std::string, WebPage> webSite() {
    return {
        {kStart,
         {"<title>Caf\xC3\xA9</title><h1>Startword caf\xC3\xA9</h1><a href=\"part.html\">part</a> <a "
          "href=\"notes\">notes</a> "
          "<a href=\"index.html#end\">self</a> <a href=\"/away\">away</a> <p><a name=end>End anchor</a>",
          "text/html; charset=utf-8", "http://docs.example.org/guide/index.html"}},
        {"http://docs.example.org/guide/part.html",
         {"<p>Partword na\xC3\xAFve <a href=\"/start\">first</a> <a href=\"index.html#end\">to end</a> "
          "<a href=\"/moved\">moved</a>",
          "", ""}},
        {"http://docs.example.org/moved",
         {"<p>Duplicateword</p>", "text/html", "http://docs.example.org/guide/part.html"}},
        {"http://docs.example.org/guide/notes",
         {"<b>Notesword</b>", "Text/Plain", "http://docs.example.org/guide/notes"}},
        {"http://docs.example.org/away", {"<p>Awayword</p>", "text/html", "http://other.example.net/x"}},
    };
}

ResultCode convertWebSite(TestHost& host) {
    for (const auto& [name, page] : webSite()) {
        host.setFile(name, page.bytes);
        if (!page.contentType.empty() || !page.finalAddress.empty())
            host.setOrigin(name, page.contentType, page.finalAddress);
    }
    return convertDocument(host.requestFor(kStart, "/out.pdb", "Web"));
}

TEST(WebPages, RedirectedPagesAreReadAtTheirFinalAddress) {
    TestHost host;
    ASSERT_EQ(convertWebSite(host), Success);
    EXPECT_EQ(host.leftovers(), "");
    const ReadDocument d = test::readDocument(host.file("/out.pdb"));
    ASSERT_EQ(d.error, "");

    // Relative links resolve against the final address; each page once.
    EXPECT_NE(d.find("Partword"), std::string::npos);
    EXPECT_EQ(d.find("Duplicateword"), std::string::npos);
    EXPECT_EQ(d.find("Awayword"), std::string::npos);
    EXPECT_NE(d.find("<b>Notesword</b>"), std::string::npos);  // declared text/plain
    EXPECT_EQ(d.linkTargetText("self", 10), "End anchor");
    EXPECT_EQ(d.linkTargetText("to end", 10), "End anchor");
    EXPECT_EQ(d.linkTargetText("first", 10), "\nStartword");
    // The charset of a declared type counts; a plain file's bytes stay.
    EXPECT_NE(d.find("Startword caf\xE9"), std::string::npos);
    EXPECT_NE(d.find("Partword na\xC3\xAFve"), std::string::npos);
    char title[33];
    ASSERT_TRUE(readHtmlTitle(host.callbacks(), kStart, title, 31));
    EXPECT_STREQ(title, "Caf\xE9");
    EXPECT_EQ(d.linkTargetText("moved", 10), "\n\nPartword");  // the paragraph begins the page
    EXPECT_EQ(d.linkTargetText("away", 5), "Note:");
}

// Every host call of such a conversion fails in turn: each run ends with
// a clean result and nothing left open.
TEST(WebPages, EveryHostFaultEndsCleanly) {
    TestHost clean;
    ASSERT_EQ(convertWebSite(clean), Success);
    using namespace test;
    sweepFaults(clean,
                {kAllocFault, kOpenFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& k, int) {
                    const ResultCode r = convertWebSite(host);
                    EXPECT_EQ(host.leftovers(), "");
                    if (k.isCancel()) {
                        EXPECT_EQ(r, Canceled);
                    } else if (r == Success) {
                        EXPECT_EQ(readDocument(host.file("/out.pdb")).error, "");
                    }
                });
}

}  // namespace
}  // namespace norvo
