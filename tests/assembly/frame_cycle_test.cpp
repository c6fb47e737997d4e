// Frames that lead back to pages already listed: a frameset that frames
// itself, two framesets that frame each other, a frame that an earlier link
// already listed. Each page is loaded once, and links to a frameset land on
// the text of its first frame.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/core/host.h"
#include "tests/support/document_reader.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using Site = std::map<std::string, std::string>;

struct Case {
    const char* name;
    Site site;
};

TEST(FrameCycles, EveryPageIsLoadedOnceAndLinksLandOnTheFirstFrame) {
    const std::string b = "Page B text. <a href=\"a.htm\">to a</a> <a href=\"index.htm\">to start</a>";
    const Case cases[] = {
        {"framesets framing themselves and each other",
         {{"/s/index.htm", "<frameset><frame src=\"index.htm\"><frame src=\"a.htm\"></frameset>"},
          {"/s/a.htm", "<frameset><frame src=\"b.htm\"><frame src=\"INDEX.htm\"></frameset>"},
          {"/s/b.htm", b}}},
        {"a frame listed before by a link",
         {{"/s/index.htm", "<frameset><frame src=\"b.htm\"></frameset>"},
          {"/s/a.htm", "<frameset><frame src=\"b.htm\"><frame src=\"a.htm\"></frameset>"},
          {"/s/b.htm", b}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHost host;
        for (const auto& [name, bytes] : c.site) host.setFile(name, bytes);
        const ConversionRequest request = host.requestFor("/s/index.htm", "/out.pdb", "Frames");
        ASSERT_EQ(convertDocument(request), Success);
        EXPECT_EQ(host.leftovers(), "");

        std::map<std::string, int> loads;
        for (const test::ProgressEvent& e : host.progress)
            if (e.kind == ItemName) loads[e.name] += 1;
        EXPECT_EQ(loads, (std::map<std::string, int>{{"/s/index.htm", 1}, {"/s/a.htm", 1}, {"/s/b.htm", 1}}));

        const test::ReadDocument d = test::readDocument(host.file("/out.pdb"));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.find("Page B text"), d.text.rfind("Page B text"));
        EXPECT_EQ(d.linkTargetText("to a", 6), "Page B");
        EXPECT_EQ(d.linkTargetText("to start", 6), "Page B");
    }
}

}  // namespace
}  // namespace norvo
