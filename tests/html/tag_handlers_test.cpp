/*
 * Parses small pages from HTML source to the finished page data and checks what the tag handlers
 * leave behind. Each test hands a string to parseHtmlPage, with a PageSetup where options or the
 * page's own address matter, and inspects the ParsedPage: text, style runs, items such as rules
 * and images, links, anchors and frame pages. Positions in these records are offsets into the
 * text, so the expected strings and numbers have to be read together. A normal page ends with a
 * line feed and a page-end item, which is why item counts are one higher than the number of rules
 * or images.
 */
#include "engine/html/tag_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/html_page_cases.h"

namespace norvo::test {
namespace {

// Each row holds a name, a page and the text expected from it. The page end adds a line feed, so
// even a lone x gives "x\n", and a paragraph break shows up as two line feeds in a row.
TEST(Dispatcher, WhatReachesTheText) {
    std::string deep;
    // 17 open tables are one more than the 16 levels that are tracked. In the row that uses them,
    // BR before a cell therefore breaks the line, where it would do nothing in a table within the
    // limit.
    for (int i = 0; i < 17; ++i) deep += "<TABLE>";
    std::string bolds;
    // The B tags are left open on purpose, so that their entries pile up on the style stack.
    // Entries that find no room are dropped, and the text must come through all the same.
    for (int i = 0; i < 300; ++i) bolds += "<B>";
    expectPageTexts({
        {"head text is dropped", "<HEAD><TITLE>T</TITLE></HEAD><BODY>x", "x\n"},
        {"a BODY before HEAD keeps head text", "<BODY><HEAD>y", "y\n"},
        {"the page's last run is kept even in the head", "<HEAD>a<B>b", "b\n"},
        {"the title is not text", "<TITLE>T</TITLE>Hello", "Hello\n"},
        {"style content is skipped", "<STYLE>p {}</STYLE>x", "x\n"},
        {"script content is skipped, a < inside it too", "<SCRIPT>a<b</SCRIPT>c", "c\n"},
        {"NOFRAMES content is skipped", "a<NOFRAMES>b</NOFRAMES>c", "ac\n"},
        {"an unknown or unmatched tag is nothing", "a<BR//><BLINK2>b</I>c", "abc\n"},
        {"XHTML's self-closing tags are their elements", "a<br/>b<hr/>c<BR  />d", "a\nb\n\nc\nd\n"},
        {"elements without an effect keep their content", "<SPAN>a</SPAN><FORM>b</FORM>", "ab\n"},
        {"preformatted text keeps its white space", "<PRE>a\n  b</PRE>c", "\na\n  b\n\nc\n"},
        {"XMP content is literal", "<XMP><B>&amp;</XMP>x", "\n<B>&amp;\n\nx\n"},
        {"PLAINTEXT runs to the end of the page", "a<PLAINTEXT><B>x</B>", "a<B>x</B>\n"},
        {"cells are laid out one below the other", "<TABLE><TR><TD>a<TD>b</TABLE>c", "\na\nb\n\nc\n"},
        {"BR between TR and TD does nothing", "<TABLE><TR><BR><TD>a<BR>b</TABLE>", "\na\nb\n\n"},
        {"BR in a table nested beyond 16 levels breaks", deep + "<TR>a<BR>b", "\na\nb\n"},
        {"definition lists", "<DL><DT>t<DD>d</DL>x", "\nt\nd\n\nx\n"},
        {"nested lists break lines, the outer end a paragraph", "<UL><LI>a<UL><LI>b</UL>c</UL>",
         "\na\nb\nc\n\n"},
        {"a full style stack still parses", bolds + "x", "x\n"},
        {"BLOCKQUOTE", "a<BLOCKQUOTE>b</BLOCKQUOTE>c", "a\n\nb\n\nc\n"},
    });
}

TEST(Dispatcher, TitleIsKeptAsRead) {
    ParsedPage p = parseHtmlPage("<TITLE>  A &amp;  B  </TITLE>x");
    // Leading white space is dropped and runs of it shrink to one space, also at the end, where
    // that space is kept. The entity is decoded.
    EXPECT_EQ(p.title, "A & B ");
    EXPECT_EQ(p.text, "x\n");
    std::string longTitle(300, 't');
    p = parseHtmlPage("<TITLE>" + longTitle + "</TITLE>x");
    // 255 of the 300 characters are kept. The rest is discarded and must not spill into the page
    // text, as the next line checks.
    EXPECT_EQ(p.title, longTitle.substr(0, 255));
    EXPECT_EQ(p.text, "x\n");
}

// The style of the first styled run holding text.
StyleRecord styleOfText(const ParsedPage& p, const std::string& text) {
    // The search is for a substring and the first match wins, so the cases use letters that occur
    // in one run only. If no run holds the text, the default style is returned.
    for (size_t i = 0; i < p.styles.size(); ++i)
        if (styledRun(p, i).find(text) != std::string::npos) return p.styles[i].style;
    return defaultStyle();
}

TEST(Dispatcher, ElementsSetTheirStyle) {
    struct StyleCase {
        const char* name;
        std::string page, text;
        // A pointer to a member lets a single table check a different field of the style in each
        // row.
        int32_t StyleRecord::*field;
        int32_t want;
    };
    // Relative sizes count from the base, which is 3 unless a BASEFONT sets it: SIZE=+2 gives 5,
    // and SIZE=-1 after BASEFONT 5 gives 4. In the align field 1 is centered and 2 is right; in
    // the underline field 2 stands for a link, whether or not a U is open as well.
    const std::vector<StyleCase> cases = {
        {"B and I overlap: bold italic", "<B><I>x</B>y</I>", "x", &StyleRecord::italic, 1},
        {"... and x is bold", "<B><I>x</B>y</I>", "x", &StyleRecord::bold, 1},
        {"... y only italic", "<B><I>x</B>y</I>", "y", &StyleRecord::bold, 0},
        {"a cell resets the bold around the table", "<B><TABLE><TR><TD>x", "x", &StyleRecord::bold, 0},
        {"TH is bold", "<TABLE><TR><TH>x", "x", &StyleRecord::bold, 1},
        {"TD ALIGN", "<TABLE><TR><TD ALIGN=right>x", "x", &StyleRecord::align, 2},
        {"TR ALIGN reaches its cells", "<TABLE><TR ALIGN=center><TD>x", "x", &StyleRecord::align, 0},
        {"B opened in an item survives the list", "<UL><LI><B>x</UL>y", "y", &StyleRecord::bold, 1},
        {"U around a link", "<U><A HREF=x>t</A></U>", "t", &StyleRecord::underline, 2},
        {"U inside a link", "<A HREF=x><U>t</U></A>", "t", &StyleRecord::underline, 2},
        {"A without HREF is no link", "<A NAME=n>t</A>", "t", &StyleRecord::underline, 0},
        {"FONT SIZE relative", "<FONT SIZE=+2>x", "x", &StyleRecord::size, 5},
        {"FONT WEIGHT 700 is bold", "<FONT WEIGHT=700>x", "x", &StyleRecord::bold, 1},
        {"FONT's empty SIZE leaves the earlier one", "<FONT SIZE=7 SIZE=\"\">x", "x", &StyleRecord::size, 7},
        {"FONT relative to BASEFONT", "<BASEFONT SIZE=5><FONT SIZE=-1>x", "x", &StyleRecord::size, 4},
        {"BASEFONT replaces BASEFONT", "<BASEFONT SIZE=2><BIG><BASEFONT SIZE=6>x", "x", &StyleRecord::size,
         6},
        {"FONT end", "<FONT SIZE=1>a</FONT>x", "x", &StyleRecord::size, 3},
        {"P ALIGN", "<P ALIGN=center>x", "x", &StyleRecord::align, 1},
        {"P ends a heading", "<H1>a<P>x", "x", &StyleRecord::heading, 0},
        {"DIV ALIGN ends with the DIV", "<DIV ALIGN=right>a</DIV>x", "x", &StyleRecord::align, 0},
        {"H2 size", "<H2 ALIGN=left>x", "x", &StyleRecord::size, 6},
        {"H1 keeps the CENTER around it", "<CENTER><H1>x", "x", &StyleRecord::align, 1},
        {"TABLE ALIGN", "<TABLE ALIGN=right>x", "x", &StyleRecord::align, 2},
        {"PRE is monospaced", "<PRE>x</PRE>", "x", &StyleRecord::mono, 1},
        {"XMP is monospaced", "<XMP>x</XMP>", "x", &StyleRecord::mono, 1},
        {"DD indents", "<DL><DD>x", "x", &StyleRecord::indent, 1},
        {"nested list indent", "<OL><LI>a<OL><LI>x", "x", &StyleRecord::indent, 4},
        {"PLAINTEXT drops the open styles", "<B>a<PLAINTEXT>x", "x", &StyleRecord::bold, 0},
        {"SUB lowers", "<SUB>x</SUB>y", "x", &StyleRecord::sub, 1},
        {"SUP raises", "<SUP>x</SUP>y", "x", &StyleRecord::sup, 1},
    };
    for (const StyleCase& c : cases) {
        ParsedPage p = parseHtmlPage(c.page);
        // The .* operator reads the field chosen by the row from the style that was found.
        EXPECT_EQ(styleOfText(p, c.text).*c.field, c.want) << c.name;
    }
    // Skipped content changes no style: only the page end is recorded.
    EXPECT_EQ(parseHtmlPage("<STYLE>p {}</STYLE>x").styles.size(), 1u);
}

// The item starts of a page: (listType, listNumber) of each.
std::vector<std::pair<int32_t, int32_t>> itemStarts(const ParsedPage& p) {
    std::vector<std::pair<int32_t, int32_t>> v;
    // Goes through the runs in page order. Only runs flagged as an item start carry a marker that
    // counts; the others are passed over.
    for (const StyleEntryRecord& e : p.styles)
        if (e.style.itemStart == 1) v.emplace_back(e.style.listType, e.style.listNumber);
    return v;
}

TEST(Dispatcher, ListItemsCarryTheirMarkers) {
    using Starts = std::vector<std::pair<int32_t, int32_t>>;
    // Items of an unordered list all have number 0, so the second start equals the first and opens
    // no new run. Numbered items differ in their number, and each one therefore gets its own entry
    // below.
    EXPECT_EQ(itemStarts(parseHtmlPage("<UL><LI>a<LI>b</UL>")), (Starts{{0, 0}}))
        << "equal item starts are one run";
    // The list starts at 3, the second item jumps to 7 with its own START, and the third goes on
    // with 8.
    EXPECT_EQ(itemStarts(parseHtmlPage("<OL START=3><LI>a<LI START=7>b<LI>c")),
              (Starts{{7, 3}, {7, 7}, {7, 8}}));
    EXPECT_EQ(itemStarts(parseHtmlPage("<OL TYPE=a><LI>a<LI>b")), (Starts{{4, 1}, {4, 2}}));
    // The TYPE of the second item changes the kind from 7 to 5 for itself and for the items after
    // it, while the count runs on undisturbed.
    EXPECT_EQ(itemStarts(parseHtmlPage("<OL><LI>a<LI TYPE=I>b<LI>c")), (Starts{{7, 1}, {5, 2}, {5, 3}}));
    EXPECT_EQ(itemStarts(parseHtmlPage("<UL TYPE=square><LI>a")), (Starts{{2, 0}}));
    EXPECT_EQ(itemStarts(parseHtmlPage("<OL TYPE=disc><LI>a")), (Starts{{7, 1}})) << "out of range";
    EXPECT_EQ(itemStarts(parseHtmlPage("<OL><LI VALUE=5>a")), (Starts{{7, 1}})) << "VALUE is not read";
}

TEST(Dispatcher, RulesAndTableBorders) {
    struct RuleCase {
        const char* name;
        std::string page;
        // For a rule 0 is centered, 1 right and 2 left. This is a different numbering from the
        // align field of a style, where 1 is centered and 2 is right.
        uint32_t align, noShade;
        // A positive width is in pixels and a negative one in percent, so -50 is half the width
        // and -100 the full width. A negative number written in the page does not count as a
        // percentage: WIDTH=-5 ends up as -100.
        int32_t size, width;
    };
    const std::vector<RuleCase> cases = {
        {"defaults", "<HR>", 0, 0, 2, -100},
        {"size 0 and a percentage", "<HR SIZE=0 WIDTH=50%>", 0, 0, 2, -50},
        {"above 100 percent is full width", "<HR WIDTH=150%>", 0, 0, 2, -100},
        {"pixels, left, no shade", "<HR WIDTH=300 ALIGN=left NOSHADE SIZE=4>", 2, 1, 4, 300},
        {"a negative width is full width", "<HR ALIGN=RIGHT WIDTH=-5>", 1, 0, 2, -100},
        {"the last ALIGN counts; an unknown one centers", "<HR ALIGN=left ALIGN=middle>", 0, 0, 2, -100},
    };
    for (const RuleCase& c : cases) {
        ParsedPage p = parseHtmlPage(c.page);
        // The rule and the page end. ASSERT is needed because both items are indexed below.
        ASSERT_EQ(p.items.size(), 2u) << c.name;
        const ItemRecord& r = p.items[0];
        EXPECT_EQ(r.kind, 1u) << c.name;
        // A rule has no payload. For an image the same word holds the payload's length.
        EXPECT_EQ(r.word(8), 0u) << c.name;
        EXPECT_EQ(r.word(12), c.align) << c.name;
        EXPECT_EQ(r.word(16), c.noShade) << c.name;
        EXPECT_EQ(static_cast<int32_t>(r.word(20)), c.size) << c.name;
        EXPECT_EQ(static_cast<int32_t>(r.word(24)), c.width) << c.name;
        // The page end follows as the last item, of kind 2.
        EXPECT_EQ(p.items[1].kind, 2u) << c.name;
    }
    // A rule starts a line and is followed by one.
    ParsedPage p = parseHtmlPage("a<HR>b");
    EXPECT_EQ(p.text, "a\n\nb\n");
    // The a is at 0 and its line feed at 1, so the rule sits at 2, on an otherwise empty line
    // whose own line feed separates it from the b.
    EXPECT_EQ(p.items[0].pos, 2u);

    // A bordered table: rules of 3 around it, 1 between cells, 2 between rows.
    p = parseHtmlPage("<TABLE BORDER><TR><TD>a<TD>b<TR><TD>c</TABLE>");
    // Pairs of position and thickness, in the order in which the rules were written.
    std::vector<std::pair<uint32_t, int32_t>> rules;
    for (const ItemRecord& r : p.items)
        if (r.kind == 1) rules.emplace_back(r.pos, static_cast<int32_t>(r.word(20)));
    EXPECT_EQ(p.text, "\n\na\n\nb\n\nc\n\n\n");
    // Each rule stands at the start of an empty line. With a at 2, b at 5 and c at 8, the rules
    // fall on 1 for the top, 4 between the cells, 7 between the rows and 10 for the bottom.
    EXPECT_EQ(rules, (std::vector<std::pair<uint32_t, int32_t>>{{1, 3}, {4, 1}, {7, 2}, {10, 3}}));
    for (const ItemRecord& r : p.items)
        if (r.kind == 1) {
            EXPECT_EQ(r.word(16), 1u) << "table rules are not shaded";
        }
    // The single item left is the page end.
    EXPECT_EQ(parseHtmlPage("<TABLE><TR><TD>a<TD>b</TABLE>").items.size(), 1u) << "no border, no rules";
    EXPECT_EQ(parseHtmlPage("<TABLE BORDER=0><TR><TD>a</TABLE>").items.size(), 1u);
}

TEST(Dispatcher, ImagesWriteReferencesWhenIncluded) {
    // Images and their alternative text are left out by default, so both options have to be
    // switched on here.
    PageSetup setup;
    setup.options.includeImages = 1;
    setup.options.includeAltText = 1;
    ParsedPage p = parseHtmlPage("<IMG SRC=a.gif ALT=pic>", setup);
    // The image takes a line of its own, whose line feed is at offset 0, and the alternative text
    // follows on the next line.
    EXPECT_EQ(p.text, "\npic\n");
    ASSERT_EQ(p.items.size(), 2u);
    const ItemRecord& r = p.items[0];
    EXPECT_EQ(r.kind, 3u);
    EXPECT_EQ(r.pos, 0u);
    // The reference holds the resolved path and not the SRC as written. It has 13 characters, the
    // number expected in both length fields below.
    EXPECT_EQ(r.payload, "C:\\site\\a.gif");
    EXPECT_EQ(r.word(8), 13u);
    EXPECT_EQ(r.half(20), 13u);
    EXPECT_EQ(r.word(12), 0u);
    EXPECT_EQ(r.word(16), 0u);
    for (int at = 24; at < 40; at += 4) EXPECT_EQ(r.word(at), 0u) << at;
    EXPECT_EQ(static_cast<int32_t>(r.word(40)), -1);

    struct AlignCase {
        const char* name;
        std::string page;
        // For an image 0 is left, 1 right and 2 centered, which matches neither the numbering of
        // rules nor that of styles. The border is limited to the range 0 to 3.
        uint32_t align, border;
    };
    // Without a usable ALIGN the image follows the alignment of the text around it, as the first
    // two rows show. A valid ALIGN wins over it, even inside a CENTER.
    for (const AlignCase& c : std::vector<AlignCase>{
             {"centered text centers", "<CENTER><IMG SRC=a.gif>", 2, 0},
             {"right text aligns right", "<P ALIGN=right><IMG SRC=a.gif ALIGN=bogus>", 1, 0},
             {"ALIGN and a clamped BORDER", "<IMG SRC=a.gif ALIGN=right BORDER=9>", 1, 3},
             {"a negative BORDER is 0", "<CENTER><IMG SRC=a.gif ALIGN=left BORDER=-2>", 0, 0},
         }) {
        ParsedPage q = parseHtmlPage(c.page, setup);
        ASSERT_EQ(q.items.size(), 2u) << c.name;
        EXPECT_EQ(q.items[0].word(12), c.align) << c.name;
        EXPECT_EQ(q.items[0].word(16), c.border) << c.name;
    }

    // Text before an image ends its line.
    p = parseHtmlPage("ab<IMG SRC=a.gif>c", setup);
    EXPECT_EQ(p.text, "ab\n\nc\n");
    // The text takes offsets 0 and 1 and its line feed 2, so the image is at 3 and the c starts
    // after the image's own line feed.
    EXPECT_EQ(p.items[0].pos, 3u);

    // A web page resolves against its own directory.
    PageSetup web = setup;
    // The page lies in the directory /d/. The two dots lead out of it, so the image is looked up
    // in /i/ on the same host.
    web.path = "http://h.org/d/p.htm";
    p = parseHtmlPage("<IMG SRC=\"../i/a.gif\">", web);
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].payload, "http://h.org/i/a.gif");

    // Without the options nothing is written.
    p = parseHtmlPage("a<IMG SRC=a.gif ALT=pic>b");
    // The tag does not even break the line: a and b stay together, and the only item is the page
    // end.
    EXPECT_EQ(p.text, "ab\n");
    EXPECT_EQ(p.items.size(), 1u);

    // A link holding only an image covers the image's position.
    p = parseHtmlPage("<A HREF=b.htm><IMG SRC=a.gif></A>", setup);
    ASSERT_EQ(p.links.size(), 1u);
    EXPECT_EQ(p.links[0].start, 0u);
    // The end is exclusive. The link spans just the one line feed that stands for the image, so it
    // is not empty.
    EXPECT_EQ(p.links[0].end, 1u);
}

TEST(Dispatcher, LinksAndAnchorsAreRegistered) {
    struct LinkCase {
        const char* name;
        std::string page;
        std::string address, fragment;
        // The range of the link's text with an exclusive end: "link" after a single x runs from 1
        // to 5.
        uint32_t start, end;
    };
    // The pages are parsed as C:\site\page.htm unless a setup says otherwise, so relative
    // addresses resolve against C:\site. The part after # is split off into the fragment, and a #
    // with no address before it refers to the page itself.
    const std::vector<LinkCase> cases = {
        {"a fragment alone targets this page", "<A HREF=#top>up</A>", "C:\\site\\page.htm", "top", 0, 2},
        {"relative with a fragment", "x<A HREF=\"sub/other.htm#f\">link</A>", "C:\\site\\sub\\other.htm", "f",
         1, 5},
        {"a BASE that is not relative replaces the directory",
         "<BASE HREF=\"http://h.org/d/\"><A HREF=p.htm>x</A>", "http://h.org/d/p.htm", "", 0, 1},
        {"a relative BASE is ignored", "<BASE HREF=rel/><A HREF=p.htm>x</A>", "C:\\site\\p.htm", "", 0, 1},
        {"a mail address stays as written", "<A HREF=mailto:a@b.org>m</A>", "mailto:a@b.org", "", 0, 1},
        {"a link to the saved-from address is a link into the page",
         "<!-- saved from url=(0022)http://h.org/page.htm -->\n<A HREF=\"http://h.org/page.htm#s\">x</A>",
         "C:\\site\\page.htm", "s", 0, 1},
        {"percent escapes of local paths are decoded", "<A HREF=\"a%20b.htm\">x</A>", "C:\\site\\a b.htm", "",
         0, 1},
    };
    for (const LinkCase& c : cases) {
        ParsedPage p = parseHtmlPage(c.page);
        ASSERT_EQ(p.links.size(), 1u) << c.name;
        EXPECT_EQ(p.links[0].address, c.address) << c.name;
        EXPECT_EQ(p.links[0].fragment, c.fragment) << c.name;
        EXPECT_EQ(p.links[0].start, c.start) << c.name;
        EXPECT_EQ(p.links[0].end, c.end) << c.name;
        // Links in the page body have no flags; the values 4 and 8 appear only for links from
        // bookmark blocks, tested further down.
        EXPECT_EQ(p.links[0].flags, 0) << c.name;
    }
    // A second HREF ends the open link; a link left open is not registered.
    ParsedPage p = parseHtmlPage("<A HREF=a.htm>1<A HREF=b.htm>2</A><A HREF=c.htm>3");
    // The first link covers the 1 and is closed by the second tag, so the ranges meet at offset 1
    // without overlapping. The third has no end tag and is dropped.
    ASSERT_EQ(p.links.size(), 2u);
    EXPECT_EQ(p.links[0].address, "C:\\site\\a.htm");
    EXPECT_EQ(p.links[0].end, 1u);
    EXPECT_EQ(p.links[1].start, 1u);
    EXPECT_EQ(p.links[1].end, 2u);
    // An end tag without an open link, and a link that does not resolve.
    PageSetup script;
    // A mail address has no directory that a relative link could be resolved against, so the link
    // is dropped instead of being registered with a partial address.
    script.path = "mailto:x@y";
    EXPECT_EQ(parseHtmlPage("</A><A HREF=rel.htm>x</A>", script).links.size(), 0u);

    // Anchors: a NAME of white space names nothing; both HREF and NAME work.
    p = parseHtmlPage("a<A NAME=\"  \">b</A><A NAME=one HREF=#two>c</A>");
    ASSERT_EQ(p.anchors.size(), 1u);
    EXPECT_EQ(p.anchors[0].name, "one");
    // The text is "abc", and the anchor marks the c at offset 2. The same tag also opens a link,
    // so one A can fill both lists.
    EXPECT_EQ(p.anchors[0].position, 2u);
    ASSERT_EQ(p.links.size(), 1u);
    EXPECT_EQ(p.links[0].fragment, "two");
}

TEST(Dispatcher, BookmarkBlocksRegisterLinksOnly) {
    ParsedPage p = parseHtmlPage("<X-NORVO TYPE=GLOBAL><A HREF=a.htm>A</A><B>t</B></X-NORVO>x");
    EXPECT_EQ(p.text, "x\n");
    // The B inside the block leaves no style run behind; the one entry belongs to the page end.
    EXPECT_EQ(p.styles.size(), 1u);
    ASSERT_EQ(p.links.size(), 1u);
    EXPECT_EQ(p.links[0].flags, 4);
    EXPECT_EQ(p.links[0].start, 0u);
    // The link's text is not page text, so the range is empty and lies where the block stands.
    EXPECT_EQ(p.links[0].end, 0u);
    EXPECT_EQ(p.links[0].address, "C:\\site\\a.htm");
    EXPECT_EQ(p.globalLinks, 1u);

    p = parseHtmlPage(
        "<X-NORVO type=document><A HREF=#s>S</A><A NAME=n>N</A><A HREF=b.htm#t>T</A></X-NORVO>");
    ASSERT_EQ(p.links.size(), 2u);
    EXPECT_EQ(p.links[0].flags, 8);
    EXPECT_EQ(p.links[0].address, "C:\\site\\page.htm");
    EXPECT_EQ(p.links[0].fragment, "s");
    EXPECT_EQ(p.links[1].fragment, "t");
    EXPECT_EQ(p.documentLinks, 2u);
    // The NAME inside the block registers no anchor, since there is no position in the text for it
    // to mark.
    EXPECT_EQ(p.anchors.size(), 0u);

    p = parseHtmlPage("<X-NORVO><A HREF=a.htm>A</A></X-NORVO>x");
    EXPECT_EQ(p.text, "x\n");
    // Without a TYPE the block belongs to neither kind, and its links are skipped along with its
    // text.
    EXPECT_EQ(p.links.size(), 0u);
    // Unterminated: the block runs to the end of the page.
    p = parseHtmlPage("<X-NORVO TYPE=GLOBAL>text<A HREF=a.htm>");
    EXPECT_EQ(p.text, "");
    // No end tag follows, yet the link is registered. In the page body a link left open would be
    // lost. The text stays empty, without even a final line feed.
    EXPECT_EQ(p.links.size(), 1u);
}

TEST(Dispatcher, FramesetsAddTheirFramesAndEndThePage) {
    ParsedPage p =
        parseHtmlPage("a<FRAMESET><FRAME SRC=a.htm><FRAME SRC=\"sub/b.htm\">text<FRAME></FRAMESET>b");
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.text, "a") << "no final line feed";
    // The page itself and two frames. The FRAME without a SRC adds no page, and neither the text
    // inside the frameset nor the b after it reaches the page text.
    ASSERT_EQ(p.pages.size(), 3u);
    EXPECT_EQ(p.pages[1].address, "C:\\site\\a.htm");
    EXPECT_EQ(p.pages[2].address, "C:\\site\\sub\\b.htm");
    EXPECT_EQ(p.pages[1].depth, 0);
    // The parent refers to its first frame by the offset of that frame's record, not by an index
    // into pages.
    EXPECT_EQ(p.pages[0].firstFrame, p.pages[1].offset);
    EXPECT_EQ(p.items.size(), 0u) << "no page end";
    EXPECT_EQ(p.styles.size(), 0u);

    p = parseHtmlPage("<FRAMESET></FRAMESET>");
    EXPECT_EQ(p.pages.size(), 1u);
    // -1 means that there are no frames; an empty frameset adds none.
    EXPECT_EQ(p.pages[0].firstFrame, -1);
}

TEST(Dispatcher, SavedFromComments) {
    struct SavedCase {
        const char* name;
        std::string comment;
        // True if the link to the saved-from address is turned into a link to the local page.
        bool redirects;
    };
    // The number in parentheses is not checked against the address: the first row says 0022 for 18
    // characters and still redirects.
    for (const SavedCase& c : std::vector<SavedCase>{
             {"trailing spaces and dashes are cut", "<!-- saved from url=(0022)http://h.org/x.htm  -->",
              true},
             {"no http: records nothing", "<!-- saved from url=(0010)ftp://h/x -->", false},
             {"the prefix is case-sensitive", "<!-- Saved from url=(0022)http://h.org/x.htm -->", false},
             {"a later comment replaces the address",
              "<!-- saved from url=http://h.org/x.htm --><!-- saved from url=http://h.org/y.htm -->", false},
         }) {
        // The comment has to come before the link, since the address is compared when the link is
        // resolved. With y.htm recorded last, a link to x.htm is an ordinary web link again.
        ParsedPage p = parseHtmlPage(c.comment + "<A HREF=\"http://h.org/x.htm\">x</A>");
        ASSERT_EQ(p.links.size(), 1u) << c.name;
        EXPECT_EQ(p.links[0].address, c.redirects ? "C:\\site\\page.htm" : "http://h.org/x.htm") << c.name;
        EXPECT_EQ(p.leftovers, "") << c.name;
    }
}

// A count of 0 gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// Markup no author writes: every page still parses to its end, leaves
// nothing open and ends with a line feed.
TEST(Dispatcher, HostileMarkupStillParses) {
    std::string binary;
    // 7919 is odd, so i * 7919 runs through all 256 byte values in each block of 256 steps, zero
    // bytes and angle brackets included. The data is the same on every run, so a failure can be
    // repeated, and the product stays below the int limit.
    for (int i = 0; i < 20000; ++i) binary += static_cast<char>((i * 7919) % 256);
    const std::vector<std::pair<const char*, std::string>> pages = {
        {"10000 nested tables with borders",
         repeat("<TABLE BORDER=99><TR><TD>", 10000) + "x" + repeat("</TABLE>", 10000)},
        {"table parts outside any table", "</TD></TR></TABLE><TD>a<TR>b</TH>"},
        {"10000 nested lists and items", repeat("<OL START=-5 TYPE=i><LI START=70000>", 10000) + "x"},
        {"list ends without lists", repeat("</UL></DL></LI><DD><DT>", 100) + "x"},
        {"an end of every element without a start",
         [] {
             // Built by a lambda that is called on the spot, so that the end tags can be put
             // together in a loop inside the initializer.
             std::string s;
             for (const char* n : {"A", "B", "FONT", "BASEFONT", "H1", "P", "DIV", "PRE", "TITLE", "X-NORVO"})
                 s += std::string("</") + n + ">";
             return s + "x";
         }()},
        {"unterminated everything", "<A HREF=\"x<B><TITLE>t<SCRIPT>s<XMP>y<X-NORVO TYPE=global><!-- c"},
        {"an anchor and a link on every break", repeat("<A NAME=n HREF=#n><BR>", 3000) + "x"},
        {"binary bytes", binary},
        {"a huge FONT size and weight",
         "<FONT SIZE=+2147483647 WEIGHT=-2147483648>x<BASEFONT SIZE=-99999999999>y"},
        {"an HR with extreme numbers", "<HR SIZE=2147483647 WIDTH=-2147483648><HR WIDTH=99999999999%>"},
    };
    PageSetup setup;
    setup.options.includeImages = 1;
    setup.options.includeAltText = 1;
    for (const auto& [name, page] : pages) {
        ParsedPage p = parseHtmlPage(page, setup);
        EXPECT_EQ(p.result, 1) << name;
        EXPECT_EQ(p.leftovers, "") << name;
        // A page may end up with no text at all, and then it gets no final line feed. back() on an
        // empty string would be undefined.
        if (!p.text.empty()) {
            EXPECT_EQ(p.text.back(), '\n') << name;
        }
        ASSERT_FALSE(p.items.empty()) << name;
        // The last item is the page end and must lie exactly at the end of the text. This shows
        // that parsing got through the whole page instead of stopping early as it does at a
        // frameset.
        EXPECT_EQ(p.items.back().pos, p.text.size()) << name;
    }
}

}  // namespace
}  // namespace norvo::test
