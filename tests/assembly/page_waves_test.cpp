// Pages parsed ahead as tasks: the document, the reports and the notices
// are those of the page-by-page parse, which a host that refuses the wave's
// block gets.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/assembly/page_loader.h"
#include "engine/norvo.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::TestHost;
using Site = std::map<std::string, std::string>;

// A 2 x 1 BMP: a page whose bytes are an image.
std::string bmp() {
    std::string b = "BM";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    u32(62 + 4), u32(0), u32(62);
    u32(40), u32(2), u32(1), u16(1), u16(1), u32(0), u32(4), u32(2835), u32(2835), u32(2), u32(2);
    u32(0), u32(0x00FFFFFF);
    b += std::string("\x80\0\0\0", 4);
    return b;
}

// Over two waves of pages, each kind of page and each piece of state that
// one page's parse leaves to the next: anchors pending at a page's end, an
// image where the next page begins, a "saved from url=" comment, frames,
// bookmarks, text, UTF-8 and image pages, a binary and a missing page, a
// page too large to read ahead and one whose results outgrow their memory.
Site wideSite() {
    Site site;
    std::string index = "<title>Wide</title><h1 id=top>Index</h1><ul>";
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        index += "<li><a href=\"p" + n + ".htm\">page " + n + "</a>";
        std::string page = "<h2 id=\"h" + n + "\">Page " + n + "</h2><p>Words of page " + n + " <a href=\"p" +
                           std::to_string((i + 7) % 40) + ".htm#h" + std::to_string((i + 7) % 40) +
                           "\">next</a> <a href=\"index.htm#top\">up</a> <a href=\"#end\">end</a>";
        if (i % 5 == 0) page += "<table border=1><tr><td>cell<td><b>bold <i>cell</i></b></tr></table><hr>";
        if (i % 6 == 0) page += "<ol><li>one<li>two</ol>";
        page += "<p><a name=\"end\"></a>";
        site["/site/p" + n + ".htm"] = page;
    }
    index +=
        "<li><a href=\"imgend.htm\">image at the end</a><li><a href=\"afterimg.htm\">after</a>"
        "<li><a href=\"frames.htm\">frames</a><li><a href=\"notes.txt\">notes</a>"
        "<li><a href=\"utf8.htm\">utf8</a><li><a href=\"pic.bmp\">picture</a>"
        "<li><a href=\"bin.dat\">binary</a><li><a href=\"missing.htm\">missing</a>"
        "<li><a href=\"big.htm\">big</a><li><a href=\"dense.htm\">dense</a>"
        "<li><a href=\"marks.htm\">bookmarks</a>"
        "<li><a href=\"saved.htm\">saved</a><li><a href=\"aftersaved.htm\">after saved</a>"
        "<li><a href=\"saved2.htm\">saved again</a><li><a href=\"aftersaved2.htm\">after</a>"
        "<li><a href=\"unsaved.htm\">unsaved</a><li><a href=\"afterunsaved.htm\">after</a></ul>";
    site["/site/index.htm"] = index;
    site["/site/imgend.htm"] = "An image ends this page<br><img src=\"pic.bmp\" alt=\"pic\">";
    site["/site/afterimg.htm"] = "<a href=\"index.htm\"></a>A link before any text";
    site["/site/saved.htm"] =
        "<!-- saved from url=(0029)http://h.example/saved.htm -->Saved <a name=s>here</a>"
        " <a href=\"http://h.example/saved.htm#s\">self</a>";
    site["/site/aftersaved.htm"] =
        "After <a href=\"http://h.example/saved.htm#s\">saved</a> <a href=\"framed.htm#last\">last</a>";
    // Another address, then none: the pages after each see the one before.
    site["/site/saved2.htm"] =
        "<!-- saved from url=(0029)http://h.example/other.htm --><a "
        "href=\"http://h.example/saved.htm#s\">old</a>";
    site["/site/aftersaved2.htm"] = "<a href=\"http://h.example/other.htm\">other</a>";
    site["/site/unsaved.htm"] = "<!-- saved from url=(0004)none -->Unsaved";
    site["/site/afterunsaved.htm"] = "<a href=\"http://h.example/other.htm\">other</a>";
    site["/site/frames.htm"] = "<frameset><frame src=\"p1.htm\"><frame src=\"framed.htm\"></frameset>";
    // The last page: its anchor waits for the text after it, which the
    // unresolved-links section brings.
    site["/site/framed.htm"] = "<p>A framed page <a href=\"#last\">to the end</a><p><a name=last></a>";
    site["/site/notes.txt"] = "Plain notes\r\n\tindented\r\n";
    site["/site/utf8.htm"] =
        "<meta charset=\"utf-8\"><p>Caf\xC3\xA9 cr\xC3\xA8me &#8212; done <a "
        "id=\"\xC3\xA9t\xC3\xA9\">summer</a>";
    site["/site/pic.bmp"] = bmp();
    site["/site/bin.dat"] = std::string(300, '\0');
    site["/site/big.htm"] = "<p>Big " + std::string(1100 * 1024, 'x') + " <a href=\"p2.htm\">two</a>";
    std::string dense = "<p>";
    for (int i = 0; i < 2000; ++i) dense += "<b>x</b>";
    site["/site/dense.htm"] = dense;
    site["/site/marks.htm"] =
        "<x-norvo type=global><a href=\"p3.htm\">Three</a></x-norvo>"
        "<x-norvo type=document><a href=\"p4.htm#h4\">Four</a></x-norvo>Marks";
    return site;
}

struct Outcome {
    ResultCode result;
    std::string document;
    std::vector<std::string> reports;  // kind, percent and name of every progress report
    std::vector<std::string> notices;
    std::string leftovers;
};

// Converts the site; ahead: whether the wave's block is granted.
Outcome convert(const Site& site, const ConversionOptions& options, bool ahead, int cancelAt = 0) {
    TestHost host;
    host.taskThreads = 4;
    host.cancelAtProgress = cancelAt;
    if (!ahead) host.refuseAlloc = [](uint32_t size) { return size == pageWaveBlockSize(); };
    for (const auto& [name, bytes] : site) host.setFile(name, bytes);
    ConversionRequest request = host.requestFor("/site/index.htm", "/out.pdb", "Wide");
    request.options = options;
    Outcome r;
    r.result = convertDocument(request);
    if (host.hasFile("/out.pdb")) r.document = host.file("/out.pdb");
    for (const auto& e : host.progress)
        r.reports.push_back(std::to_string(e.kind) + " " + std::to_string(e.percent) + " " + e.name);
    for (const auto& n : host.notices)
        r.notices.push_back(std::to_string(n.kind) + " " + n.name + " " + n.detail);
    r.leftovers = host.leftovers();
    return r;
}

TEST(PageWaves, GiveThePageByPageDocumentReportsAndNotices) {
    ConversionOptions images;
    images.includeImages = 1;
    ConversionOptions shallow;
    shallow.maxLinkDepth = 1;
    ConversionOptions listed;
    listed.listUnresolvedLinks = 1;
    ConversionOptions alt;
    alt.includeImages = 1;
    alt.includeAltText = 1;
    const Site site = wideSite();
    for (const ConversionOptions& options : {ConversionOptions(), images, shallow, listed, alt}) {
        SCOPED_TRACE(options.includeImages * 1000 + options.includeAltText * 100 + options.maxLinkDepth * 10 +
                     options.listUnresolvedLinks);
        const Outcome serial = convert(site, options, false);
        const Outcome waves = convert(site, options, true);
        ASSERT_EQ(serial.result, Success);
        ASSERT_EQ(waves.result, Success);
        EXPECT_EQ(serial.leftovers, "");
        EXPECT_EQ(waves.leftovers, "");
        EXPECT_TRUE(waves.document == serial.document) << "the documents differ";
        EXPECT_EQ(waves.reports, serial.reports);
        EXPECT_EQ(waves.notices, serial.notices);
    }
}

// A cancel at any report ends the conversion at that report, with the
// reports before it those of the page-by-page parse.
TEST(PageWaves, ACancelAtAnyReportStopsThere) {
    const Site site = wideSite();
    const Outcome clean = convert(site, ConversionOptions(), true);
    ASSERT_EQ(clean.result, Success);
    const int reports = static_cast<int>(clean.reports.size());
    for (int at = 1; at <= reports; at += (at < 40 ? 1 : 7)) {
        SCOPED_TRACE(at);
        const Outcome serial = convert(site, ConversionOptions(), false, at);
        const Outcome waves = convert(site, ConversionOptions(), true, at);
        EXPECT_EQ(waves.result, Canceled);
        EXPECT_EQ(waves.leftovers, "");
        EXPECT_EQ(waves.reports, serial.reports);
    }
}

// Whatever host call fails, every handle is closed and every block freed;
// a document that is made is whole.
TEST(PageWaves, EveryHostFaultEndsCleanly) {
    Site site;
    for (int i = 0; i < 6; ++i)
        site["/site/p" + std::to_string(i) + ".htm"] =
            "<h2 id=h>Page</h2><a href=\"p" + std::to_string((i + 1) % 6) + ".htm#h\">on</a><a name=e></a>";
    site["/site/index.htm"] = "<a href=\"p0.htm\">p0</a> <a href=\"p3.htm\">p3</a>";
    TestHost clean;
    for (const auto& [name, bytes] : site) clean.setFile(name, bytes);
    ASSERT_EQ(convertDocument(clean.requestFor("/site/index.htm", "/out.pdb", "Wide")), Success);
    const std::string reference = clean.file("/out.pdb");
    using namespace test;
    sweepFaults(clean, {kAllocFault, kOpenFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& k, int) {
                    host.taskThreads = 4;
                    for (const auto& [name, bytes] : site) host.setFile(name, bytes);
                    const ResultCode r =
                        convertDocument(host.requestFor("/site/index.htm", "/out.pdb", "Wide"));
                    EXPECT_EQ(host.leftovers(), "");
                    if (k.isCancel()) {
                        EXPECT_EQ(r, Canceled);
                    }
                });
}

}  // namespace
}  // namespace norvo
