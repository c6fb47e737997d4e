// Round trips through the real programs: a source converted by norvoc32 and
// shown by norvoview. What the viewer prints as text is the text the
// converter wrote (read back by the independent test reader), the engine's
// reader agrees with the test reader on every record, and every image of the
// page is its bitmap, pixel for pixel.

#include <string>
#include <vector>

#include "tests/viewer/viewer_fixture.h"

namespace norvo::test {
namespace {

// Converts sources with norvoc32 and checks the text, summary and HTML page that norvoview gives
// for the result. convert() overwrites dir/out.pdb, so expectViewed() has to look at that file
// before the next conversion replaces it. expectViewed() takes the independent reader's
// ReadDocument as the reference and holds the engine's reader and the viewer's three outputs
// against it. It also calls expectEngineReaderClean(), which repeats the engine's read with host
// failures forced. The tests differ in their sources, and some add checks for exact text or HTML.
class RoundTrip : public ::testing::Test {
protected:
    // Converts source with the given options; the document's bytes.
    std::string convert(const std::string& options, const std::string& source) {
        // Options go in unquoted so that the shell splits a string such as "-rCR -rLF" into two
        // arguments. The tests here work from the file left at out.pdb, not from the returned
        // bytes.
        const std::string doc = dir / "out.pdb";
        const Command c =
            runCommand(std::string(NORVO_CLI) + " -y " + options + " " + quoted(source) + " " + quoted(doc));
        EXPECT_EQ(c.status, 0) << c.out << c.err;
        return readFile(doc);
    }
    // An empty mode makes the HTML page. extra is appended as it stands, so it needs its own
    // leading space and quoting; without it the page is named after the document, out.html for
    // out.pdb.
    Command view(const std::string& mode, const std::string& doc, const std::string& extra = "") {
        return runCommand(std::string(NORVO_VIEW) + " " + mode + " " + quoted(doc) + extra);
    }

    // Everything a viewer must give back for the document at path doc.
    void expectViewed(const std::string& doc, size_t minImagePlaces = 0) {
        const std::string bytes = readFile(doc);
        const ReadDocument reference = readDocument(bytes);
        ASSERT_EQ(reference.error, "");
        {
            EngineRead engine(bytes);
            ASSERT_EQ(engine.ok, 1) << engine.failure.what;
            expectSameAsTestReader(engine.document, reference);
        }
        expectEngineReaderClean(bytes);
        const Command text = view("--text", doc);
        ASSERT_EQ(text.status, 0) << text.err;
        // The stored text has one byte per character and the viewer prints UTF-8, so the reference
        // is converted before the comparison.
        EXPECT_EQ(text.out, utf8Of(reference.text));
        EXPECT_EQ(text.err, "");

        const Command info = view("--info", doc);
        ASSERT_EQ(info.status, 0) << info.err;
        // The length is that of the stored bytes: an é counts once though it prints as two bytes.
        // The line break, like the space after the link count, ends the number, so that 12 does
        // not match 123.
        EXPECT_NE(info.out.find("Text length: " + std::to_string(reference.text.size()) + "\n"),
                  std::string::npos);
        EXPECT_NE(info.out.find("Images: " + std::to_string(reference.images.size()) + "\n"),
                  std::string::npos);
        EXPECT_NE(info.out.find("Links: " + std::to_string(reference.mergedLinks().size()) + " "),
                  std::string::npos);
        EXPECT_NE(info.out.find("Pages: " + std::to_string(reference.header.pageCount) + "\n"),
                  std::string::npos);

        const std::string page = dir / "page.html";
        const Command html = view("", doc, " " + quoted(page));
        ASSERT_EQ(html.status, 0) << html.err;
        const std::string h = readFile(page);
        size_t places = 0;
        for (const ObjectEntry& o : reference.realObjects()) places += o.type == 3;
        // A conversion that lost its images would still agree with its own page at zero places;
        // the caller's minimum catches that.
        EXPECT_GE(places, minImagePlaces);
        expectImagesEqualBitmaps(h, reference, places);
        // Every internal link has its anchor; nothing outside the page is referred to.
        for (size_t at = h.find("href=\"#"); at != std::string::npos; at = h.find("href=\"#", at + 1)) {
            // 7 is the length of href="# so href="#t0" gives t0. The search then includes the
            // closing quote, so an anchor t01 cannot stand in for t0.
            const std::string id = h.substr(at + 7, h.find('"', at + 7) - at - 7);
            EXPECT_NE(h.find("id=\"" + id + "\""), std::string::npos) << id;
        }
        EXPECT_EQ(h.find("src=\"http"), std::string::npos);
        EXPECT_EQ(h.find("href=\"http"), std::string::npos);
        EXPECT_EQ(h.find("<link"), std::string::npos);
    }

    // The same document through the engine's reader on a host whose every
    // call may fail: a failure of the host is reported as one, and nothing
    // stays open or allocated.
    void expectEngineReaderClean(const std::string& bytes) {
        EngineRead clean(bytes);
        ASSERT_EQ(clean.ok, 1);
        const int allocs = clean.host.allocCalls, reads = clean.host.readCalls, seeks = clean.host.seekCalls;
        for (int kind = 0; kind < 3; ++kind) {
            const int calls = kind == 0 ? allocs : kind == 1 ? reads : seeks;
            // n counts from 1 up to the calls a clean read makes. Up to 127 calls each n is tried;
            // above that they are sampled, 1000 calls with a step of 15, so a large document still
            // costs fewer than 128 reads per kind.
            for (int n = 1; n <= calls; n += calls > 64 ? calls / 64 : 1) {
                TestHost host;
                (kind == 0 ? host.failAlloc : kind == 1 ? host.failRead : host.failSeek) = n;
                host.setFile("doc", bytes);
                const HostCallbacks* cb = host.callbacks();
                {
                    // The inner block matters: the document and the file handle must be destroyed
                    // before leftovers() is asked, or objects still alive could count as leaks.
                    HostFile file(cb, cb->open(cb->userData, "doc", 0));
                    Document d;
                    ReadFailure f;
                    ASSERT_FALSE(readDocument(cb, file.get(), &d, &f)) << kind << " " << n;
                    EXPECT_EQ(f.hostFailure, 1) << f.what;
                }
                EXPECT_EQ(host.leftovers(), "") << kind << " " << n;
            }
        }
    }

    TempDir dir;
};

// A text with everything the options act on: CR LF and lone CR breaks,
// single and double line breaks, tabs, 0 bytes, Windows-1252 letters and the
// card suits.
const std::string kSample =
    "Title line\r\nsecond\tline with a tab\r\n\r\nA paragraph\nthat runs on\nthree lines.\n\n"
    "Caf\xE9 \x80 5 \x93quoted\x94 \x8D\x8E\x8F\x90 \x81\x9D\rlone CR\n\t\tindented\n"
    "zero\x00 byte\n";

TEST_F(RoundTrip, TextsWithEveryOptionComeBackAsConverted) {
    writeFile(dir / "sample.txt", std::string(kSample.data(), kSample.size()));
    std::string big;
    // Stepping by 7919 modulo 10007 gives 9000 different numbers (0, 7919, 5831 and so on), so the
    // lines do not repeat. An i divisible by 13 ends a line.
    for (int i = 0; i < 9000; ++i) big += "Line " + std::to_string(i * 7919 % 10007) + (i % 13 ? " " : "\n");
    writeFile(dir / "big.txt", big);  // several groups
    const char* options[] = {"",      "-rCR", "-rLF",  "-c",  "-rCR -rLF", "-sLB",
                             "-sLB3", "-tLB", "-tLB3", "-tS", "-tS4",      "-S -iA title"};
    for (const char* o : options) {
        SCOPED_TRACE(o);
        convert(o, dir / "sample.txt");
        expectViewed(dir / "out.pdb");
    }
    convert("", dir / "big.txt");
    expectViewed(dir / "out.pdb");
    // Compares with the source itself: a loss in the conversion, on which both readers would
    // agree, shows here. This works because plain ASCII with single LFs comes back unchanged
    // without options.
    EXPECT_EQ(view("--text", dir / "out.pdb").out, big);
}

TEST_F(RoundTrip, PalmDocsShowTheirTextAndBookmarksAndConvertToTheSameText) {
    std::string text = "Chapter One\n\nIt was a dark night.\n";
    // About 20 KB with few different words: enough for several PalmDOC records of 4096 bytes, and
    // with much to compress.
    for (int i = 0; i < 3000; ++i) text += "word" + std::to_string(i % 97) + (i % 11 ? " " : "\n");
    writeFile(dir / "book.txt", text);
    for (const char* flags : {"", "-c"}) {
        SCOPED_TRACE(flags);
        const std::string book = dir / "book.pdb";
        ASSERT_EQ(runCommand(std::string("txt2pdbdoc ") + flags + " Book " + quoted(dir / "book.txt") + " " +
                             quoted(book))
                      .status,
                  0);
        const Command shown = view("--text", book);
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out, text);
        EXPECT_NE(view("--info", book).out.find("Kind: PalmDOC e-book"), std::string::npos);
        convert("", book);
        expectViewed(dir / "out.pdb");
        EXPECT_EQ(view("--text", dir / "out.pdb").out, text);
    }
    // A PalmDOC with bookmarks: the table of contents links to each.
    const std::string marked = NORVO_SOURCE_DIR "/fuzz/seeds/palmdoc/bookmarks.pdb";
    const Command info = view("--info", marked);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Bookmarks: 3\n  \"Monday\" -> position 0\n"), std::string::npos) << info.out;
    ASSERT_EQ(view("", marked, " " + quoted(dir / "marks.html")).status, 0);
    const std::string page = readFile(dir / "marks.html");
    // An anchor's id is t and the position in the text, so the bookmark at position 0 is linked as
    // #t0.
    EXPECT_NE(page.find("<li><a href=\"#t0\">Monday</a></li>"), std::string::npos);
    EXPECT_NE(page.find("<span id=\"t300\"></span>"), std::string::npos);
    convert("", marked);
    expectViewed(dir / "out.pdb");
}

TEST_F(RoundTrip, RealSitesComeBackWithTheirLinksAndImages) {
    struct Site {
        const char* start;
        const char* options;
        size_t minImagePlaces;
    };
    const Site sites[] = {
        {"/usr/share/doc/sqlite3/lang.html", "-d1 -Idef", 10},
        {"/usr/share/doc/sqlite3/index.html", "-d0 -I", 1},
        {"/usr/share/doc/diffutils/Overview.html", "-U", 0},
        {"/usr/share/doc/git-doc/git.html", "-d1 -U -S", 0},
        {"/usr/share/doc/ant/manual/index.html", "-d2 -Idef", 0},
        {"/usr/share/doc/valgrind/html/index.html", "-d1 -Idef -Is300", 0},
    };
    int viewed = 0;
    for (const Site& s : sites) {
        // A manual that is not installed reads as empty and is passed over; viewed tells whether
        // one was there at all.
        if (readFile(s.start).empty()) continue;
        SCOPED_TRACE(s.start);
        convert(s.options, s.start);
        expectViewed(dir / "out.pdb", s.minImagePlaces);
        ++viewed;
    }
    if (viewed == 0) GTEST_SKIP() << "no HTML manual is installed";
}

TEST_F(RoundTrip, ImagesAsSourcesShowTheirOneBitmap) {
    const char* images[] = {"bmp/im_bmp3_1_17_9.bmp", "bmp/own_rle4_11_6.bmp", "gif/im_interlaced_17_10.gif",
                            "gif/own_runs_33_40.gif", "jpeg/w17h9_base.jpg",   "jpeg/photo_prog_ids012.jpg"};
    for (const char* image : images) {
        SCOPED_TRACE(image);
        convert("-Idef", std::string(NORVO_SOURCE_DIR "/fuzz/seeds/") + image);
        // The source is the image file itself, and the 1 makes sure a picture came through.
        expectViewed(dir / "out.pdb", 1);
    }
}

TEST_F(RoundTrip, FormattingListsRulesLinksAndBookmarksReachThePage) {
    writeFile(dir / "a.gif", readFile(NORVO_SOURCE_DIR "/fuzz/seeds/gif/im_17_9.gif"));
    writeFile(
        dir / "site.htm",
        "<html><head><title>Shapes</title></head><body>"
        "<x-norvo type=\"DOCUMENT\"><a href=\"#two\">Second</a></x-norvo>"
        "<x-norvo type=\"GLOBAL\"><a href=\"norvo:Other#top\">Other</a></x-norvo>"
        "<h1>Head</h1><p><b>bold</b> <i>it</i> <u>un</u> <s>st</s> <tt>mono</tt> <font size=5>big</font>"
        " x<sub>2</sub></p><center>centered</center>"
        "<ul><li>one<li>two</ul><ol type=A start=3><li>c<li>d</ol><ol type=i><li>r1<li>r2</ol>"
        "<hr width=50% size=4 noshade><img src=\"a.gif\" border=2>"
        "<a href=\"norvo:Other#x\">ext</a> <a href=\"p2.htm#two\">p2</a> <a href=\"gone.htm\">gone</a>"
        "</body></html>");
    // The two pages link to each other, while gone.htm is never written, so one link of the site
    // has no page to lead to.
    writeFile(dir / "p2.htm", "<a name=two>Page two</a> <a href=\"site.htm\">back</a>");
    convert("-d1 -U -Idef", dir / "site.htm");
    expectViewed(dir / "out.pdb", 1);
    ASSERT_EQ(view("", dir / "out.pdb").status, 0);  // the default name
    const std::string h = readFile(dir / "out.html");
    // List markers follow type and start: type=A start=3 gives C. and D., and the second item of
    // type=i is ii. The bytes E2 80 A2 are a bullet in UTF-8.
    for (const char* part :
         {"<span class=\"b\">bold</span>", "<span class=\"i\">it</span>", "<span class=\"u\">un</span>",
          "<span class=\"s\">st</span>", "<span class=\"m\">mono</span>", "<span class=\"z5\">big</span>",
          "<span class=\"sub\">2</span>", "<div class=\"l a1\">centered</div>",
          "<span class=\"marker\">\xE2\x80\xA2</span>one", "<span class=\"marker\">C.</span>c",
          "<span class=\"marker\">D.</span>d", "<span class=\"marker\">ii.</span>r2",
          "<hr class=\"rule solid\" style=\"height:4px;width:50%\">", "border:2px solid",
          "<a class=\"ext\" title=\"Other#x\">ext</a><span class=\"docname\"> [Other#x]</span>",
          "<div class=\"pagebreak\" id=\"page2\">", "\">two</a></li>", "[Other#top]"})
        EXPECT_NE(h.find(part), std::string::npos) << part;
    EXPECT_EQ(h.find("<span class=\"marker\">\xE2\x80\xA2</span></div>"),
              std::string::npos);  // no empty items
    const ReadDocument d = readDocument(readFile(dir / "out.pdb"));
    // expectViewed() only shows that each internal link has some anchor; the target position from
    // the test reader shows that p2 leads to the right one.
    const LinkSpan* p2 = d.linkOver("p2");
    ASSERT_NE(p2, nullptr);
    EXPECT_NE(h.find("<a href=\"#t" + std::to_string(p2->target) + "\">p2</a>"), std::string::npos);
    EXPECT_NE(h.find("<span id=\"t" + std::to_string(p2->target) + "\"></span>"), std::string::npos);
}

TEST(ViewerText, WindowsCodePageBecomesUtf8) {
    // 80 and E9 are the euro sign and é as in Windows-1252, but 8D, 8E, 8F and 90 become diamond,
    // club, heart and spade, so a stock Windows-1252 table would not do.
    EXPECT_EQ(utf8Of("\x80\x8D\x8E\x8F\x90\xE9"), "\u20AC\u2666\u2663\u2665\u2660\u00E9");
}

}  // namespace
}  // namespace norvo::test
