#include "engine/html/text_emit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/html/parse_context.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/html_page_cases.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

TEST(TextEmission, BreaksCountWhatTheTextAlreadyEndsWith) {
    expectPageTexts({
        {"H1 at the page start counts the start as one line feed", "<H1>x", "\nx\n"},
        {"P at the page start asks for two", "<P>x", "\n\nx\n"},
        {"two BR give two line feeds", "a<BR><BR>b", "a\n\nb\n"},
        {"paragraph breaks do not accumulate", "a<P><P><P>b", "a\n\nb\n"},
        {"a page ending in a line feed gets no extra one", "a<BR>", "a\n"},
        {"a page without text adds no line feed", "", ""},
        {"a page of markup only adds no line feed", "<B></B><I>", ""},
        {"one group of requests adds one line feed", "a<CENTER><ADDRESS>b", "a\nb\n"},
        {"the group closes only when its line feeds are emitted", "a<CENTER></CENTER>b<DIV>c", "a\nb\nc\n"},
        {"breakLine after text begins a new line once", "a<LI><LI>b", "a\nb\n"},
        {"leading white space after a break is dropped", "a<BR>   b  c ", "a\nb c \n"},
        {"white space folds across tags", "a <B> b</B>", "a b\n"},
        {"H1 after text asks for an empty line", "a<H1>b</H1>c", "a\n\nb\n\nc\n"},
    });
}

TEST(TextEmission, TextPagesTurnEveryLineEndIntoOneLineFeed) {
    const std::vector<PageTextCase> cases = {
        {"CR LF", "a\r\nb\r\n\r\nc", "a\nb\n\nc\n"},
        {"a CR-first run drops the LF after it", "a\r\n\nb", "a\nb\n"},
        {"LF CR", "a\n\rb\n\r", "a\nb\n"},
        {"CR alone", "a\rb\r\rc", "a\nb\n\nc\n"},
        {"a tab ends a run and becomes 8 spaces", "a\r\t\nb", "a\n        \nb\n"},
        {"zero bytes are dropped but end a run", std::string("a\n\0\nb", 6), "a\n\nb\n"},
        {"markup is text", "<B>x</B>", "<B>x</B>\n"},
        {"empty", "", ""},
    };
    PageSetup setup;
    setup.asText = true;
    expectPageTexts(cases, setup);
    for (const PageTextCase& c : cases) {
        ParsedPage p = parseHtmlPage(c.page, setup);
        ASSERT_EQ(p.styles.size(), 1u) << c.name;
        EXPECT_EQ(p.styles[0].pos, p.text.size()) << c.name;
        ASSERT_EQ(p.items.size(), 1u) << c.name;
        EXPECT_EQ(p.items[0].kind, 2u) << c.name;
        EXPECT_EQ(p.items[0].pos, p.text.size()) << c.name;
    }
}

TEST(TextEmission, LongPagesCrossTheOutputBuffer) {
    // Runs of every length around the 4096-byte buffers, as HTML and as text.
    for (size_t len : {4095u, 4096u, 4097u, 8192u, 10000u}) {
        std::string body;
        for (size_t i = 0; i < len; ++i) body += static_cast<char>('a' + i % 26);
        ParsedPage p = parseHtmlPage(body + "<BR>" + body);
        EXPECT_EQ(p.text, body + "\n" + body + "\n") << len;
        PageSetup setup;
        setup.asText = true;
        p = parseHtmlPage(body + "\t" + body, setup);
        EXPECT_EQ(p.text, body + "        " + body + "\n") << len;
    }
    // Line feeds alone across the buffer edge.
    std::string brs = "a";
    for (int i = 0; i < 5000; ++i) brs += "<BR>";
    ParsedPage p = parseHtmlPage(brs + "b");
    EXPECT_EQ(p.text, std::string("a").append(5000, '\n').append("b\n"));
}

TEST(TextEmission, StyleEntriesMarkEveryChangeAndThePageEnd) {
    ParsedPage p = parseHtmlPage("x<B>y</B>z");
    EXPECT_EQ(p.text, "xyz\n");
    ASSERT_EQ(p.styles.size(), 3u);
    EXPECT_EQ(p.styles[0].pos, 1u);
    EXPECT_EQ(p.styles[0].style.bold, 1);
    EXPECT_EQ(p.styles[1].pos, 2u);
    EXPECT_TRUE(sameStyle(p.styles[1].style, defaultStyle()));
    EXPECT_EQ(p.styles[2].pos, 4u);
    EXPECT_TRUE(sameStyle(p.styles[2].style, defaultStyle()));
    for (const StyleEntryRecord& e : p.styles) {
        EXPECT_EQ(e.style.reserved[0], 0);
        EXPECT_EQ(e.style.reserved[1], 0);
    }
    // A style that changes back before any text is written records nothing.
    p = parseHtmlPage("a<B></B>b");
    EXPECT_EQ(p.styles.size(), 1u);

    // A plain page: one closing entry, one page end, no links, one page.
    p = parseHtmlPage("just text");
    ASSERT_EQ(p.styles.size(), 1u);
    EXPECT_EQ(p.styles[0].pos, 10u);
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].kind, 2u);
    EXPECT_EQ(p.items[0].pos, 10u);
    EXPECT_EQ(p.links.size(), 0u);
    EXPECT_EQ(p.pages.size(), 1u);
}

TEST(TextEmission, TheFirstLineOfAnItemEndsBeforeItsLineFeeds) {
    ParsedPage p = parseHtmlPage("<UL><LI>a<LI>b</UL>c");
    EXPECT_EQ(p.text, "\na\nb\n\nc\n");
    ASSERT_EQ(p.styles.size(), 3u);
    EXPECT_EQ(p.styles[0].pos, 1u);
    EXPECT_EQ(p.styles[0].style.itemStart, 1);
    EXPECT_EQ(p.styles[0].style.indent, 2);
    EXPECT_EQ(p.styles[0].style.listType, 0);
    // The line feeds after the last item already carry the following style.
    EXPECT_EQ(p.styles[1].pos, 4u);
    EXPECT_EQ(p.styles[1].style.itemStart, 0);
    EXPECT_EQ(p.styles[1].style.indent, 0);
    EXPECT_EQ(p.styles[2].pos, 8u);

    // Text after the first line of an item ends the item-start style at the
    // next tag.
    p = parseHtmlPage("<OL><LI>a<B>b</B></OL>");
    ASSERT_GE(p.styles.size(), 2u);
    EXPECT_EQ(styledRun(p, 0), "a");
    EXPECT_EQ(p.styles[0].style.itemStart, 1);
    EXPECT_EQ(p.styles[0].style.listType, 7);
    EXPECT_EQ(p.styles[0].style.listNumber, 1);
    EXPECT_EQ(p.styles[1].style.itemStart, 0);
    EXPECT_EQ(p.styles[1].style.bold, 1);
}

TEST(TextEmission, AnAnchorAtPendingLineFeedsPointsAtTheTextAfterThem) {
    ParsedPage p = parseHtmlPage("<A NAME=x></A><P>text");
    EXPECT_EQ(p.text, "\n\ntext\n");
    ASSERT_EQ(p.anchors.size(), 1u);
    EXPECT_EQ(p.anchors[0].name, "x");
    EXPECT_EQ(p.anchors[0].position, 2u);
    // Set after the line feeds were requested, it already points past them.
    p = parseHtmlPage("a<P><A NAME=y>b</A>");
    ASSERT_EQ(p.anchors.size(), 1u);
    EXPECT_EQ(p.anchors[0].position, 3u);
    // An anchor in the middle of text stays where it is.
    p = parseHtmlPage("ab<A NAME=z></A>cd<BR>e");
    ASSERT_EQ(p.anchors.size(), 1u);
    EXPECT_EQ(p.anchors[0].position, 2u);
}

TEST(TextEmission, LinkStartsMovePastLineFeedsInsideTheLink) {
    ParsedPage p = parseHtmlPage("<A HREF=x.htm>one<BR>two</A>");
    EXPECT_EQ(p.text, "one\ntwo\n");
    ASSERT_EQ(p.links.size(), 1u);
    EXPECT_EQ(p.links[0].start, 4u);
    EXPECT_EQ(p.links[0].end, 7u);
    p = parseHtmlPage("a<P><A HREF=x.htm>b</A>");
    ASSERT_EQ(p.links.size(), 1u);
    EXPECT_EQ(p.links[0].start, 3u);
    EXPECT_EQ(p.links[0].end, 4u);
}

TEST(TextEmission, AltTextIsDecodedAgainAndFolded) {
    PageSetup setup;
    setup.options.includeAltText = 1;
    expectPageTexts(
        {
            // The break requested before the alt text is emitted in front of the
            // next text.
            {"folded, leading space dropped", "a<IMG ALT=\"  x \t y \">b", "ax y\nb\n"},
            {"decoded a second time", "<IMG ALT=\"&amp;lt;\">", "<\n"},
            {"a < is dropped", "<IMG ALT=\"p<q\">", "pq\n"},
            {"an empty alt text writes nothing", "a<IMG ALT=\"\">b", "a\nb\n"},
        },
        setup);
    // Longer than the output buffer.
    std::string alt(9000, 'w');
    ParsedPage p = parseHtmlPage("<IMG ALT=" + alt + ">", setup);
    EXPECT_EQ(p.text, std::string(2047, 'w') + "\n") << "values are cut to 2047 characters";
}

TEST(TextEmission, ProgressReportsTheShareOfThePageRead) {
    TestHost host;
    ParsedPage p = parseHtmlPage(host, std::string(3000, 'x'));
    std::vector<int32_t> percents;
    for (const ProgressEvent& e : host.progress) {
        EXPECT_EQ(e.kind, Percent);
        percents.push_back(e.percent);
    }
    EXPECT_EQ(percents, (std::vector<int32_t>{0, 34, 68}));
    EXPECT_EQ(p.canceled, 0u);

    // The host's cancel ends the page's input; the page is still finished.
    TestHost canceling;
    canceling.cancelAtProgress = 2;
    p = parseHtmlPage(canceling, std::string(3000, 'x'));
    EXPECT_EQ(p.canceled, 1u);
    EXPECT_EQ(p.text, std::string(1024, 'x') + "\n");

    // Without a progress callback there is no hook and no cancel.
    TestHost silent;
    silent.mutableCallbacks()->progress = nullptr;
    silent.cancelAtProgress = 1;
    p = parseHtmlPage(silent, std::string(3000, 'x'));
    EXPECT_EQ(p.text.size(), 3001u);
}

std::string withoutLineFeeds(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
}

// Runs the page once per host call it makes, with that call failing. Every
// run ends with nothing left open. A run that reports success ended its
// page properly (page end item and closing style at the end of its text)
// and, when a read failed or the host cancelled, kept the text up to where
// its input ended. A failed seek or write of a link, anchor, rule or image
// record drops only what that handler would have written.
TEST(TextEmission, EveryHostFailureEndsThePageCleanly) {
    std::string page =
        "<!-- saved from url=(0022)http://h.org/page.htm -->"
        "<HTML><HEAD><TITLE>t</TITLE></HEAD><BODY><H1>Head</H1><P>Some <B>bold</B> and "
        "<A HREF=\"other.htm#f\">a link</A><A NAME=here></A><UL><LI>one<LI>two</UL>"
        "<TABLE BORDER><TR><TD>a<TD>b</TABLE><HR><IMG SRC=x.gif ALT=pic>"
        "<X-NORVO TYPE=GLOBAL><A HREF=a.htm>A</A></X-NORVO>" +
        std::string(5000, 'z') + "<PRE>pre\n  text</PRE><XMP><b></XMP>end";
    PageSetup setup;
    setup.options.includeImages = 1;
    setup.options.includeAltText = 1;
    TestHost clean;
    ParsedPage want = parseHtmlPage(clean, page, setup);
    ASSERT_EQ(want.result, 1);
    ASSERT_EQ(want.leftovers, "");
    const std::string wantWords = withoutLineFeeds(want.text);
    int failures = 0;
    sweepFaults(clean, {kAllocFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& kind, int) {
                    ParsedPage p = parseHtmlPage(host, page, setup);
                    EXPECT_EQ(p.leftovers, "");
                    if (p.setupFailed) return;
                    if (p.result == 0) {
                        ++failures;
                        EXPECT_TRUE(kind.fault == &TestHost::failWrite || kind.fault == &TestHost::failSeek ||
                                    kind.fault == &TestHost::failRead);
                        return;
                    }
                    ASSERT_EQ(p.result, 1);
                    EXPECT_EQ(p.canceled, kind.isCancel() ? 1u : 0u);
                    if (!p.text.empty()) {
                        EXPECT_EQ(p.text.back(), '\n');
                    }
                    ASSERT_FALSE(p.items.empty());
                    EXPECT_EQ(p.items.back().kind, 2u);
                    EXPECT_EQ(p.items.back().pos, p.text.size());
                    ASSERT_FALSE(p.styles.empty());
                    EXPECT_EQ(p.styles.back().pos, p.text.size());
                    EXPECT_TRUE(sameStyle(p.styles.back().style, defaultStyle()));
                    if (kind.fault == &TestHost::failRead || kind.isCancel()) {
                        std::string words = withoutLineFeeds(p.text);
                        EXPECT_TRUE(wantWords.compare(0, words.size(), words) == 0) << p.text.size();
                    }
                });
    EXPECT_GT(failures, 0) << "failed text writes are reported";

    // A frameset page ends in its frame scan.
    std::string frames = "a<FRAMESET><FRAME SRC=a.htm><FRAME SRC=b.htm></FRAMESET>";
    TestHost counting;
    ASSERT_EQ(parseHtmlPage(counting, frames).pages.size(), 3u);
    sweepFaults(
        counting, {kSeekFault, kReadFault, kWriteFault, kCancel},
        [&](TestHost& host, const FaultKind&, int) { EXPECT_EQ(parseHtmlPage(host, frames).leftovers, ""); });
}

}  // namespace
}  // namespace norvo::test
