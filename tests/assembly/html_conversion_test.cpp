// Whole HTML conversions of small sites built on the test host, read back
// through the document reader.

#include "engine/assembly/html_conversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::ReadDocument;
using test::TestHost;

using Site = std::map<std::string, std::string>;

const char* const kNote =
    "Note: The hyperlink does not resolve to any location in this document either because the depth of "
    "the link was greater than the maximum specified for conversion or because the hyperlink in the source "
    "document was broken.";

// Converts the site's start page "/site/index.htm" into "/out.pdb".
ResultCode convertSite(TestHost& host, const Site& site, const ConversionOptions& options,
                       const char* start = "/site/index.htm") {
    for (const auto& [name, bytes] : site) host.setFile(name, bytes);
    ConversionRequest request = host.requestFor(start, "/out.pdb", "Site");
    request.options = options;
    return convertDocument(request);
}

ReadDocument convertAndRead(const Site& site, const ConversionOptions& options, TestHost* keep = nullptr) {
    TestHost own;
    TestHost& host = keep != nullptr ? *keep : own;
    EXPECT_EQ(convertSite(host, site, options), Success);
    EXPECT_EQ(host.leftovers(), "");
    return test::readDocument(host.file("/out.pdb"));
}

// A site of six pages: links between pages and to anchors, a local
// fragment, a text page, a page reached from depth 1 and from depth 3, a
// page one level too deep, a missing page, a mail link and a web link.
Site linkedSite() {
    return {
        {"/site/index.htm",
         "<html><head><title>Index</title></head><body><h1>Start</h1>"
         "<p>Go to <a href=\"two.htm\">two</a>, <a href=\"TWO.HTM#Target\">deep</a>, "
         "<a href=\"#local\">here</a>, <a href=\"mailto:a@b.example\">mail</a>, "
         "<a href=\"notes.txt\">notes</a>, <a href=\"sub/three.htm\">three</a>, "
         "<a href=\"missing.htm\">missing</a>, <a href=\"https://example.com/x\">web</a>."
         "<hr><ul><li>first item<li>second item</ul>"
         "<table border=1><tr><td>cell one<td>cell two</tr></table>"
         "<p><a name=\"local\">Local anchor text</a></body></html>"},
        {"/site/two.htm",
         "Page two begins. <a name=\"target\">Target words</a> follow. <a href=\"index.htm\">back</a>"},
        {"/site/notes.txt", "Plain notes\r\nsecond line\r\n"},
        {"/site/sub/three.htm",
         "Page three. <a href=\"../two.htm\">again</a> <a href=\"four.htm\">on</a> "
         "<a href=\"../shared.htm\">shared</a>"},
        {"/site/sub/four.htm", "Page four. <a href=\"five.htm\">deeper</a>"},
        {"/site/sub/five.htm",
         "Page five. <a href=\"../shared.htm\">shared again</a> "
         "<a href=\"six.htm\">too deep</a>"},
        {"/site/shared.htm", "<b>Shared page.</b>"},
        {"/site/sub/six.htm", "<b>Page six.</b>"},
    };
}

TEST(HtmlConversion, LinkedPagesBecomeOneDocumentWithResolvedLinks) {
    ConversionOptions options;
    options.maxLinkDepth = 3;
    const ReadDocument d = convertAndRead(linkedSite(), options);
    ASSERT_EQ(d.error, "");

    // Pages in breadth-first order, each once.
    const char* order[] = {"Start",     "Page two begins", "Plain notes", "Page three",
                           "Page four", "Shared page",     "Page five",   kNote};
    size_t at = 0;
    for (const char* words : order) {
        const size_t found = d.find(words, at);
        ASSERT_NE(found, std::string::npos) << words;
        at = found + 1;
    }
    EXPECT_EQ(d.find("Shared page", d.find("Shared page") + 1), std::string::npos);
    EXPECT_EQ(d.find("Page six"), std::string::npos);
    EXPECT_EQ(d.find("sub/three"), std::string::npos);

    EXPECT_EQ(d.linkTargetText("two", 15), "Page two begins");
    EXPECT_EQ(d.linkTargetText("deep", 12), "Target words");
    EXPECT_EQ(d.linkTargetText("here", 17), "Local anchor text");
    EXPECT_EQ(d.linkTargetText("notes", 11), "Plain notes");
    EXPECT_EQ(d.linkTargetText("three", 10), "Page three");
    EXPECT_EQ(d.linkTargetText("again", 8), "Page two");
    EXPECT_EQ(d.linkTargetText("back", 6), "\nStart");  // the heading's line feed begins the page
    EXPECT_EQ(d.linkTargetText("shared again", 11), "Shared page");
    for (const char* unresolved : {"mail", "missing", "web", "too deep"})
        EXPECT_EQ(d.linkTargetText(unresolved, 5), "Note:") << unresolved;

    // Seven pages and the section of unresolved links.
    EXPECT_EQ(d.header.pageCount, 8u);
    ASSERT_EQ(d.pageEnds.size(), 8u);
    EXPECT_EQ(d.pageEnds.back(), d.text.size());
    EXPECT_EQ(d.pageEnds[0], d.find("Page two begins"));
    bool rule = false;
    for (const auto& o : d.realObjects()) rule = rule || o.type == 1;
    EXPECT_TRUE(rule);
    EXPECT_NE(d.find("first item"), std::string::npos);
    EXPECT_NE(d.find("cell two"), std::string::npos);
}

TEST(HtmlConversion, UnresolvedLinksAreListedWithTheOption) {
    ConversionOptions options;
    options.maxLinkDepth = 3;
    options.listUnresolvedLinks = 1;
    const ReadDocument d = convertAndRead(linkedSite(), options);
    ASSERT_EQ(d.error, "");
    const size_t heading = d.find("Unresolved Links");
    ASSERT_NE(heading, std::string::npos);
    EXPECT_EQ(d.find(kNote), std::string::npos);
    // In page-list order: the order in which the pages were first linked.
    const char* listed[] = {"mailto:a@b.example", "/site/missing.htm", "https://example.com/x",
                            "/site/sub/six.htm"};
    size_t at = heading;
    for (const char* address : listed) {
        const size_t found = d.find(address, at);
        ASSERT_NE(found, std::string::npos) << address;
        at = found;
    }
    EXPECT_EQ(d.linkTargetText("missing", 17), "/site/missing.htm");
    EXPECT_EQ(d.linkTargetText("web", 21), "https://example.com/x");
}

TEST(HtmlConversion, DepthZeroLoadsOnlyTheStartPage) {
    ConversionOptions options;
    options.maxLinkDepth = 0;
    const ReadDocument d = convertAndRead(linkedSite(), options);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.find("Page two"), std::string::npos);
    EXPECT_EQ(d.header.pageCount, 2u);
    EXPECT_EQ(d.linkTargetText("two", 5), "Note:");
    EXPECT_EQ(d.linkTargetText("here", 17), "Local anchor text");
}

TEST(HtmlConversion, AFramesetLeadsToItsFirstFrame) {
    const Site site = {
        {"/site/index.htm",
         "<frameset cols=\"20%,80%\"><frame src=\"menu.htm\"><frame src=\"body.htm\">"
         "</frameset>"},
        {"/site/menu.htm", "Menu: <a href=\"index.htm\">home</a> <a href=\"body.htm#b\">body</a>"},
        {"/site/body.htm", "Body text <a name=b>here</a>."},
    };
    const ReadDocument d = convertAndRead(site, ConversionOptions());
    ASSERT_EQ(d.error, "");
    EXPECT_LT(d.find("Menu:"), d.find("Body text"));
    EXPECT_EQ(d.linkTargetText("home", 5), "Menu:");
    EXPECT_EQ(d.linkTargetText("body", 4), "here");
}

// Frames of pages loaded before are not loaded again: a frameset framing
// itself ends, and a page framed twice is in the document once.
TEST(HtmlConversion, FramesOfLoadedPagesShareTheirText) {
    const Site site = {
        {"/site/index.htm", "<frameset><frame src=\"index.htm\"><frame src=\"body.htm\"></frameset>"},
        {"/site/body.htm", "<frameset><frame src=\"INDEX.htm\"><frame src=\"text.htm\"></frameset>"},
        {"/site/text.htm",
         "Body <a name=n>text</a> <a href=\"index.htm\">start</a> <a href=\"body.htm#n\">n</a>"},
    };
    TestHost host;
    const ReadDocument d = convertAndRead(site, ConversionOptions(), &host);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.text, "Body text start n\n");
    int loads = 0;
    for (const auto& e : host.progress) loads += e.kind == ItemName ? 1 : 0;
    EXPECT_EQ(loads, 3);
    // Both framesets lead to the text of their first frames.
    EXPECT_EQ(d.linkTargetText("start", 4), "Body");
    EXPECT_EQ(d.linkTargetText("n", 4), "Body");
}

TEST(HtmlConversion, BookmarkBlocksAndOtherDocuments) {
    const Site site = {
        {"/site/index.htm",
         "<x-norvo type=global><a href=\"two.htm\">Two</a><a href=\"#top\">Top</a></x-norvo>"
         "<x-norvo type=document><a href=\"two.htm#s\">Section</a></x-norvo>"
         "<p><a name=top>Top text</a> and <a href=\"norvo:Other.pdb#ch1\">other book</a>"
         " and <a href=\"two.htm\">two</a>"},
        {"/site/two.htm", "Two text <a name=s>section</a>"},
    };
    const ReadDocument d = convertAndRead(site, ConversionOptions());
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.text.find("Section"), std::string::npos);  // bookmark blocks add no text
    ASSERT_TRUE(d.hasGlobalBookmarks);
    ASSERT_TRUE(d.hasDocumentBookmarks);
    ASSERT_EQ(d.globalBookmarks.size(), 2u);
    EXPECT_EQ(d.textAt(d.globalBookmarks[0].target, 8), "Two text");
    EXPECT_EQ(d.textAt(d.globalBookmarks[1].target, 8), "Top text");
    ASSERT_EQ(d.documentBookmarks.size(), 1u);
    EXPECT_EQ(d.textAt(d.documentBookmarks[0].target, 7), "section");
    ASSERT_FALSE(d.externalNames.empty());
    EXPECT_EQ(d.externalNames[0], "Other.pdb");
    const test::LinkSpan* other = d.linkOver("other book");
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(other->external());
    EXPECT_EQ(d.find(kNote), std::string::npos);  // a separate document is not unresolved
}

TEST(HtmlConversion, ASinglePageWritesNoOptionalRecords) {
    TestHost host;
    const ReadDocument d =
        convertAndRead({{"/site/index.htm", "Just <b>text</b>."}}, ConversionOptions(), &host);
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.text, "Just text.\n");
    EXPECT_EQ(d.header.pageCount, 1u);
    EXPECT_EQ(d.header.linkCount + d.header.objectCount + d.header.pageTableCount + d.header.imageCount +
                  d.header.externalNameCount,
              0u);
    EXPECT_FALSE(d.hasGlobalBookmarks || d.hasDocumentBookmarks);
    // Progress: the step, the page's name, its percentages, then the
    // format step and its percentages in order.
    std::string kinds;
    for (const auto& e : host.progress) {
        kinds += std::to_string(e.kind);
        if (e.kind == 9) kinds.append(":").append(std::to_string(e.percent));
        kinds += ' ';
    }
    EXPECT_NE(kinds.find("0 7 "), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("9:100 9:10 2 9:20 9:25 9:40 9:50 9:65 9:80 9:90 9:95 9:100 3 "), std::string::npos)
        << kinds;
}

TEST(HtmlConversion, LinkCyclesSelfLinksAndManyLinksEndNormally) {
    std::string many = "<p>";
    for (int i = 0; i < 10000; ++i) many += "<a href=\"p" + std::to_string(i % 50) + ".htm\">x</a> ";
    Site site = {
        {"/site/index.htm", "<a href=\"index.htm\">self</a> <a href=\"a.htm\">a</a>"},
        {"/site/a.htm", "<a href=\"b.htm\">b</a>"},
        {"/site/b.htm", "<a href=\"a.htm\">a</a> <a href=\"index.htm\">start</a> <a href=\"many.htm\">m</a>"},
        {"/site/many.htm", many},
    };
    const ReadDocument d = convertAndRead(site, ConversionOptions());
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.linkTargetText("self", 4), "self");
    EXPECT_EQ(d.header.pageCount, 5u);  // four pages and the unresolved section
}

// The page loop takes at most 32000 entries of the list: of pages linked
// as entries 1 to 32000 (the start page is entry 0), the last is not
// loaded. The others do not exist, except the one before it, which is.
// The page index holds the start page and the first 7999 linked pages.
TEST(HtmlConversion, ThePageLoopEndsAfter32000Entries) {
    std::string start = "<b>Start</b>";
    for (int i = 0; i < 32000; ++i)
        start += "<a href=\"p" + std::to_string(i) + ".htm\">[" + std::to_string(i) + "]</a>";
    const Site site = {
        {"/site/index.htm", start},
        {"/site/p31998.htm", "<b>Examined</b>"},
        {"/site/p31999.htm", "<b>Not examined</b>"},
    };
    const ReadDocument d = convertAndRead(site, ConversionOptions());
    ASSERT_EQ(d.error, "");
    EXPECT_NE(d.find("Examined"), std::string::npos);
    EXPECT_EQ(d.find("Not examined"), std::string::npos);
    // Pages beyond the first 8000 of the list are not found by links: those
    // links stay unresolved and are left out.
    EXPECT_EQ(d.linkTargetText("[5]", 5), "Note:");
    EXPECT_EQ(d.linkOver("[31998]"), nullptr);
    EXPECT_EQ(d.mergedLinks().size(), 7999u);
}

// A greyscale JFIF image of w x h pixels made by the reference encoder,
// black where (x + y) % period is 0.
std::string jpeg(uint32_t w, uint32_t h, uint32_t period) {
    std::string pgm = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) pgm += (x + y) % period == 0 ? '\0' : '\xff';
    const test::TempFolder dir("jpeg");
    if (!dir.ok()) return "";
    const std::string in = dir / "in.pgm", out = dir / "out.jpg";
    test::writeFile(in, pgm);
    const std::string cmd = "cjpeg -grayscale -quality 95 '" + in + "' > '" + out + "'";
    return std::system(cmd.c_str()) == 0 ? test::readFile(out) : "";
}

TEST(HtmlConversion, EachDistinctImageIsConvertedOnce) {
    const Site site = {
        {"/site/index.htm",
         "<b>Images</b> <img src=\"a.jpg\"> <img src=\"a.jpg\"> <img src=\"A.jpg\"> "
         "<img src=\"a.jpg\"> <img src=\"missing.jpg\"> <a href=\"pic.jpg\">pic</a>"},
        {"/site/a.jpg", jpeg(8, 4, 2)},
        {"/site/A.jpg", jpeg(16, 2, 3)},
        {"/site/pic.jpg", jpeg(4, 4, 1)},
    };
    ConversionOptions options;
    options.includeImages = 1;
    TestHost host;
    const ReadDocument d = convertAndRead(site, options, &host);
    ASSERT_EQ(d.error, "");
    std::vector<std::string> converted;
    for (const auto& e : host.progress)
        if (e.kind == ItemNameWithPercent) converted.push_back(e.name);
    // Image addresses compare byte for byte: A.bmp is another image.
    EXPECT_EQ(converted, (std::vector<std::string>{"/site/a.jpg", "/site/A.jpg", "/site/pic.jpg"}));
    ASSERT_EQ(d.images.size(), 3u);
    std::vector<test::ObjectEntry> images;
    for (const auto& o : d.realObjects())
        if (o.type == 3) images.push_back(o);
    ASSERT_EQ(images.size(), 5u);  // the missing image has no object; the image page has one
    EXPECT_EQ(images[0].imageNumber, images[1].imageNumber);
    EXPECT_EQ(images[0].imageNumber, images[3].imageNumber);
    EXPECT_NE(images[0].imageNumber, images[2].imageNumber);
    EXPECT_EQ(images[2].imageWidth, 16u);
    // The linked image is a page of its own holding just the image.
    EXPECT_EQ(d.header.pageCount, 2u);
    EXPECT_EQ(images[4].position, d.pageEnds[0]);
    EXPECT_EQ(d.linkOver("pic")->target, d.pageEnds[0]);
    EXPECT_EQ(d.images[images[4].imageNumber].width, 4u);

    // Without images the linked image is a page holding only its line feed.
    const ReadDocument off = convertAndRead(site, ConversionOptions());
    ASSERT_EQ(off.error, "");
    EXPECT_EQ(off.header.pageCount, 2u);
    EXPECT_TRUE(off.images.empty());
    ASSERT_EQ(off.pageEnds.size(), 2u);
    EXPECT_EQ(off.textAt(off.pageEnds[0], 2), "\n");
    EXPECT_EQ(off.pageEnds[1], off.pageEnds[0] + 1);
}

// Every host call of a site conversion fails in turn. Each run ends with a
// clean result and nothing left open. A failed write or temporary file
// never yields a different document. A failed read or seek may: it ends
// the page being read (or, while the source type is detected, the run), as
// a page that cannot be read is left out; the document must still decode.
TEST(HtmlConversion, EveryHostFaultEndsCleanly) {
    const Site site = linkedSite();
    ConversionOptions options;
    options.maxLinkDepth = 3;
    TestHost clean;
    ASSERT_EQ(convertSite(clean, site, options), Success);
    const std::string reference = clean.file("/out.pdb");
    using namespace test;
    sweepFaults(clean,
                {kAllocFault, kOpenFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& k, int) {
                    const ResultCode r = convertSite(host, site, options);
                    EXPECT_EQ(host.leftovers(), "");
                    if (k.isCancel()) {
                        EXPECT_EQ(r, Canceled);
                        return;
                    }
                    if (r != Success) {
                        EXPECT_TRUE(r == ConversionFailed || r == PreprocessFailed || r == SourceOpenFailed ||
                                    r == DestinationOpenFailed || r == TempFileFailed)
                            << "result " << r;
                        return;
                    }
                    const std::string out = host.file("/out.pdb");
                    if (out == reference) return;
                    EXPECT_EQ(readDocument(out).error, "");
                    bool plainText = false;
                    for (const auto& e : host.progress) plainText = plainText || e.kind == PreprocessTextStep;
                    // Without memory for its detection the source reads as plain text.
                    if (k.fault == kAllocFault.fault) {
                        EXPECT_TRUE(plainText) << "a different document";
                    } else {
                        EXPECT_TRUE(k.fault == kReadFault.fault || k.fault == kSeekFault.fault ||
                                    k.fault == kOpenFault.fault)
                            << "a different document";
                    }
                });
}

}  // namespace
}  // namespace norvo
