// Whole conversions of EPUB books built on the test host: the spine as the
// pages in its order, links between the book's files, the table of
// contents as bookmarks, what a damaged or protected book gives, and every
// host failure on the way.

#include "engine/assembly/book_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"
#include "tests/support/zip_builder.h"

namespace norvo::test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A 4 x 2 24-bit bitmap.
std::string bitmap() {
    // Builds the file byte by byte in the little-endian order BMP needs. The pixels start at 54,
    // after a 14-byte file header and a 40-byte info header. A row of 4 pixels takes 4 * 3 = 12
    // bytes, already a multiple of four, so no padding is added and the whole file is 54 + 24 = 78
    // bytes.
    std::string b = "BM";
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](uint32_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    put32(54 + 2 * 12);
    put32(0);
    put32(54);
    put32(40);
    put32(4);
    put32(2);
    put16(1);
    put16(24);
    put32(0);
    put32(2 * 12);
    for (int i = 0; i < 4; ++i) put32(0);
    // The height above is positive, so rows are stored from the bottom up: the black row is the
    // lower one and the white row the upper one. A change of width or height must also change
    // these row lengths and both size fields.
    b += std::string(12, '\0') + std::string(12, '\xff');
    return b;
}

// Wraps a body in a complete XHTML document. The body goes in unescaped, so callers must pass
// well-formed markup. The epub namespace is declared here because the navigation document uses
// epub:type, which would have an unbound prefix without it.
std::string page(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>t</title></head><body>" +
           body + "</body></html>";
}

// Names the package as OPS/book.opf. The hrefs in that package are relative to its folder, so
// text/one.xhtml there means the archive entry OPS/text/one.xhtml.
const char* const kContainer =
    "<?xml version=\"1.0\"?><container version=\"1.0\" "
    "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OPS/book.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

// A book whose spine runs against the archive's order: two, one (listed
// twice), then the image page; one links to a note outside the spine, to
// two, out of the book and out of the folder; the navigation document,
// outside the spine, has three entries, one nested, and the NCX others.
Files sampleBook() {
    // Some gaps are deliberate and the expected notices depend on them: text/gone.xhtml is in the
    // manifest and the spine but has no entry, and images/fig.svg is used by a page but not listed
    // in the manifest. The second title and the landmarks list are decoys that must not reach the
    // result.
    return {
        {"META-INF/container.xml", kContainer},
        {"OPS/book.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>The &amp; Book \xC3\xA9t\xC3\xA9"
         "</dc:title><dc:title>Second title</dc:title></metadata><manifest>"
         "<item id=\"one\" href=\"text/one.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"two\" href=\"text/two.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"pic\" href=\"images/pic.bmp\" media-type=\"image/bmp\"/>"
         "<item id=\"gone\" href=\"text/gone.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"note\" href=\"text/note.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
         "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
         "</manifest><spine toc=\"ncx\"><itemref idref=\"two\"/><itemref idref=\"one\"/>"
         "<itemref idref=\"one\"/><itemref idref=\"pic\"/><itemref idref=\"gone\"/></spine></package>"},
        {"OPS/text/one.xhtml",
         page("<h1 id=\"top\">Chapter One</h1><p>Alpha words.<a href=\"note.xhtml#n1\">note</a></p>"
              "<p><a href=\"two.xhtml\">back</a> <a href=\"http://example.com/x\">out</a> "
              "<a href=\"../../../../etc/passwd\">escape</a></p><img src=\"../images/pic.bmp\" alt=\"p\"/>"
              "<img src=\"../images/fig.svg\" alt=\"s\"/><h2 id=\"sec\">Section</h2><p>Beta words.</p>")},
        {"OPS/text/two.xhtml",
         page("<h1>Chapter Two</h1><p>Gamma words <a href=\"one.xhtml#sec\">ahead</a>.</p>")},
        {"OPS/text/note.xhtml", page("<p id=\"n1\">Delta note.</p>")},
        {"OPS/images/pic.bmp", bitmap()},
        {"OPS/images/fig.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"OPS/nav.xhtml",
         page("<nav epub:type=\"landmarks\"><ol><li><a href=\"text/note.xhtml\">Landmark</a></li></ol></nav>"
              "<nav epub:type=\"toc\"><ol><li><a href=\"text/two.xhtml\">Chapter <em>Two</em></a></li>"
              "<li><a href=\"text/one.xhtml#top\">Chapter One</a><ol><li><a href=\"text/one.xhtml#sec\">"
              "Section \xE2\x80\x94 inner</a></li></ol></li></ol></nav>")},
        {"OPS/toc.ncx",
         "<ncx><navMap><navPoint id=\"a\"><navLabel><text>NCX one</text></navLabel>"
         "<content src=\"text/one.xhtml\"/></navPoint></navMap></ncx>"},
    };
}

// Whether the text from position to at holds nothing but white space:
// position lands on the text at `at`.
bool landsOn(const ReadDocument& d, uint32_t position, size_t at) {
    // A failed find gives npos, which must count as a miss before the subtraction. A position past
    // the text is a miss too, as at - position would wrap. Position 10 for text at 11 passes if
    // the character between them is a newline; equal positions leave an empty string and pass.
    if (at == std::string::npos || position > at) return false;
    const std::string between = d.textAt(position, at - position);
    return between.find_first_not_of(" \n") == std::string::npos;
}

// What one conversion gave. The document is read back only after Success and otherwise stays
// empty, so tests must check the result before they look into it.
struct Converted {
    ResultCode result;
    ReadDocument doc;
    std::vector<std::string> notices;
    int openCalls;
};

// Converts the bytes on a fresh host, so no file, notice or call count carries over between calls.
// Images are always switched on, whatever the caller's options say; the other options pass through
// unchanged.
Converted convertBook(const std::string& bytes, ConversionOptions options = {}) {
    TestHost host;
    host.setFile("/books/sample.epub", bytes);
    ConversionRequest request = host.requestFor("/books/sample.epub", "/out.pdb", "Book");
    options.includeImages = 1;
    request.options = options;
    // Braced initializers are evaluated from left to right, so openCalls is read after the
    // conversion has run. Moving the count ahead of the result would record the calls made before
    // it.
    Converted c{convertDocument(request), {}, {}, host.openCalls};
    // As the console shows them: a notice without a name is about the source.
    for (const NoticeEvent& n : host.notices) {
        // Other kinds of notice are dropped here, so the exact list compared in the first test
        // covers only omissions and failure reasons.
        if (n.kind != PageLeftOut && n.kind != ImageLeftOut && n.kind != FailureReason) continue;
        c.notices.push_back((n.name.empty() ? std::string("/books/sample.epub") : n.name) + ": " + n.detail);
    }
    EXPECT_EQ(host.leftovers(), "");
    if (c.result == Success) c.doc = readDocument(host.file("/out.pdb"));
    return c;
}

TEST(BookConversion, ReadsTheSpineInOrderWithLinksImagesAndContents) {
    const Converted c = convertBook(buildBook(sampleBook()));
    ASSERT_EQ(c.result, Success);
    const ReadDocument& d = c.doc;
    ASSERT_EQ(d.error, "");
    // Spine order, each item once, then the note that a page links to.
    const size_t two = d.find("Chapter Two"), one = d.find("Chapter One"), note = d.find("Delta note");
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(two, one);
    EXPECT_LT(d.find("Beta words"), note);
    // The spine lists one twice. The search starts one character past the first heading, so it
    // finds only a second copy of the page. Text from the navigation document would also show up
    // here if that document were converted as a page.
    EXPECT_EQ(d.find("Chapter One", one + 1), std::string::npos);
    EXPECT_EQ(d.find("Landmark"), std::string::npos);
    // Links between files land on their files; the rest stay unresolved.
    ASSERT_NE(d.linkOver("back"), nullptr);
    ASSERT_NE(d.linkOver("note"), nullptr);
    ASSERT_NE(d.linkOver("ahead"), nullptr);
    EXPECT_TRUE(landsOn(d, d.linkOver("back")->target, two));
    EXPECT_TRUE(landsOn(d, d.linkOver("note")->target, note));
    // A fragment lands in its file (on the ID's element once IDs are anchors).
    EXPECT_GE(d.linkOver("ahead")->target + 2, one);
    EXPECT_LT(d.linkOver("ahead")->target, note);
    // No page of the sample holds the word with a capital N, so both links must lead to text the
    // converter added, not to a page of the book.
    EXPECT_EQ(d.linkTargetText("out", 4), "Note");
    EXPECT_EQ(d.linkTargetText("escape", 4), "Note");
    EXPECT_EQ(c.openCalls, 2);  // the source and the destination: nothing else by name
    // The bitmap is shown in one and is a spine item: one image record; the
    // SVG is left out and told.
    EXPECT_EQ(d.images.size(), 1u);
    // Two placements share the single image record: the img element in one and the spine item
    // itself.
    EXPECT_EQ(d.realObjects().size(), 2u);
    // The navigation document's toc, nested entry after its parent, names
    // transcoded; each lands in its file.
    ASSERT_EQ(d.documentBookmarks.size(), 3u);
    EXPECT_EQ(d.documentBookmarks[0].name, "Chapter Two");
    EXPECT_EQ(d.documentBookmarks[1].name, "Chapter One");
    // The em dash is three bytes in UTF-8 and the single byte 0x97 in Windows-1252, so a name
    // copied without transcoding fails here.
    EXPECT_EQ(d.documentBookmarks[2].name, "Section \x97 inner");
    EXPECT_TRUE(landsOn(d, d.documentBookmarks[0].target, two));
    EXPECT_TRUE(landsOn(d, d.documentBookmarks[1].target, one));
    EXPECT_GE(d.documentBookmarks[2].target, d.documentBookmarks[1].target);
    EXPECT_LT(d.documentBookmarks[2].target, note);
    // The whole list is compared, so an extra notice or a different order fails as well. The
    // missing page is reported under its own path, while the SVG count is about the source.
    EXPECT_EQ(c.notices,
              (std::vector<std::string>{"/books/sample.epub/OPS/text/gone.xhtml: missing from the book",
                                        "/books/sample.epub: SVG images left out: 1"}));
}

TEST(BookConversion, TakesTheTitleFromThePackage) {
    TestHost host;
    host.setFile("b.epub", buildBook(sampleBook()));
    char title[32];
    // The limit is the highest character index, not the buffer size. A limit of 4 keeps the five
    // characters of "The &" and puts the ending 0 at index 5, so the buffer needs limit + 2 bytes:
    // 30 just fits in 32. The entity counts as the one character it decodes to.
    ASSERT_TRUE(readBookTitle(host.callbacks(), "b.epub", title, 30));
    EXPECT_EQ(std::string(title), "The & Book \xE9t\xE9");
    ASSERT_TRUE(readBookTitle(host.callbacks(), "b.epub", title, 4));
    EXPECT_EQ(std::string(title), "The &");
    host.setFile("x.zip", buildZip({}));
    EXPECT_FALSE(readBookTitle(host.callbacks(), "x.zip", title, 30));
    EXPECT_EQ(host.leftovers(), "");
}

// Takes the files by value, so the caller's list is untouched. A name that is not in the list
// removes nothing and would leave a test running on an undamaged book.
Files without(Files files, const std::string& name) {
    files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; }),
                files.end());
    return files;
}

TEST(BookConversion, ConvertsWhatADamagedBookHolds) {
    // A damaged entry: the page's CRC is wrong.
    std::vector<ZipItem> items;
    // The archive is put together item by item because a wrong CRC has to be set on a single
    // entry. The mimetype entry comes first and is stored uncompressed, as EPUB requires.
    for (const auto& [name, data] : Files{{"mimetype", "application/epub+zip"}}) {
        ZipItem i;
        i.name = name;
        i.data = data;
        i.deflate = false;
        items.push_back(i);
    }
    for (const auto& [name, data] : sampleBook()) {
        ZipItem i;
        i.name = name;
        i.data = data;
        if (name == "OPS/text/two.xhtml") i.crc = 7;
        items.push_back(i);
    }
    // Each case names a text that must survive and a notice that must appear. The container and
    // the package are reported by their path inside the archive, but a page has the source's path
    // in front of it.
    struct Case {
        const char* what;
        std::string book;
        const char* present;
        const char* notice;
    } cases[] = {
        {"no container", buildBook(without(sampleBook(), "META-INF/container.xml")), "Chapter Two",
         "META-INF/container.xml: missing from the book"},
        {"no package", buildBook(without(sampleBook(), "OPS/book.opf")), "Delta note",
         "OPS/book.opf: missing from the book"},
        {"a damaged page", buildZip(items), "Chapter One",
         "/books/sample.epub/OPS/text/two.xhtml: damaged entry left out"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Converted c = convertBook(k.book);
        ASSERT_EQ(c.result, Success);
        EXPECT_EQ(c.doc.error, "");
        EXPECT_NE(c.doc.find(k.present), std::string::npos);
        // The notice is searched for instead of comparing the whole list, since the sample's
        // missing page and SVG image can add notices of their own.
        EXPECT_NE(std::find(c.notices.begin(), c.notices.end(), k.notice), c.notices.end());
    }
}

TEST(BookConversion, RefusesProtectedAndUnreadableBooks) {
    auto encrypted = [] {
        std::vector<ZipItem> items{zipItem("mimetype", "application/epub+zip", false)};
        ZipItem secret = zipItem("OPS/text/one.xhtml", page("x"));
        // Bit 0 of a ZIP entry's flags marks it as encrypted. The data itself is still plain, so
        // the refusal has to come from the flag and not from content that fails to unpack.
        secret.flags = 1;
        items.push_back(secret);
        return buildZip(items);
    };
    // This file and the next differ only in their algorithm. Neither names the entry it applies
    // to, so the algorithm alone decides: AES means a protected book and is refused, while font
    // embedding leaves the pages readable and converts.
    const std::string drm =
        "<encryption><EncryptedData><EncryptionMethod "
        "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/>"
        "</EncryptedData></encryption>";
    const std::string fonts =
        "<encryption><EncryptedData><EncryptionMethod Algorithm=\"http://www.idpf.org/2008/embedding\"/>"
        "</EncryptedData></encryption>";
    Files withDrm = sampleBook(), withFonts = sampleBook();
    withDrm.push_back({"META-INF/encryption.xml", drm});
    withFonts.push_back({"META-INF/encryption.xml", fonts});
    // With the mimetype that makes 70,001 entries, above the 65,535 a 16-bit count can hold. The
    // same items are built with and without ZIP64, so the limit must hold whether or not the
    // archive can state its true count.
    std::vector<ZipItem> many{zipItem("mimetype", "application/epub+zip", false)};
    for (int i = 0; i < 70000; ++i)
        many.push_back(zipItem(std::string("f").append(std::to_string(i)), "", false));
    ZipOptions zip64;
    zip64.zip64 = true;
    std::vector<ZipItem> notFirst{zipItem("a.txt", "x"), zipItem("mimetype", "application/epub+zip", false)};
    struct Case {
        const char* what;
        std::string book;
        ResultCode expected;
        const char* notice;
    } cases[] = {
        {"an encrypted entry", encrypted(), UnsupportedSource,
         "/books/sample.epub: encrypted book (DRM or a password); not converted"},
        {"DRM", buildBook(withDrm), UnsupportedSource,
         "/books/sample.epub: DRM-protected book (META-INF/encryption.xml); not converted"},
        {"obfuscated fonts only", buildBook(withFonts), Success, nullptr},
        {"70,000 entries", buildZip(many, zip64), UnsupportedSource,
         "/books/sample.epub: more than 65,535 entries; not converted"},
        {"70,000 entries counted as 65,535", buildZip(many), UnsupportedSource,
         "/books/sample.epub: more than 65,535 entries; not converted"},
        {"mimetype not first", buildZip(notFirst), UnsupportedSource, nullptr},
        {"no page at all", buildBook({{"META-INF/container.xml", kContainer}}), PreprocessFailed,
         "/books/sample.epub: no page of the book can be read"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Converted c = convertBook(k.book);
        EXPECT_EQ(c.result, k.expected);
        // A null notice means that none is checked, not that none was given.
        if (k.notice != nullptr) {
            EXPECT_NE(std::find(c.notices.begin(), c.notices.end(), k.notice), c.notices.end());
        }
    }
    // Forced text conversion takes any of them as text.
    ConversionOptions text;
    text.forceText = 1;
    EXPECT_EQ(convertBook(encrypted(), text).result, Success);
}

TEST(BookConversion, SurvivesTruncationAtEveryKilobyte) {
    Files files = sampleBook();
    for (int i = 0; i < 8; ++i)
        files.push_back({"OPS/text/pad" + std::to_string(i) + ".xhtml", page(std::string(900, 'a' + i))});
    // A ZIP keeps its directory at the end, so every cut below loses at least the last byte of it.
    // The reader must then recover pages or report that it found none; a result of
    // UnsupportedSource would fail the test, as a cut book is not a protected one.
    const std::string whole = buildBook(files);
    for (size_t cut = 1024; cut < whole.size(); cut += 1024) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Converted c = convertBook(whole.substr(0, cut));
        EXPECT_TRUE(c.result == Success || c.result == PreprocessFailed) << c.result;
        if (c.result == Success) {
            EXPECT_EQ(c.doc.error, "");
        }
    }
}

TEST(BookConversion, ReleasesEverythingOnEveryHostFailure) {
    const std::string bytes = buildBook(sampleBook());
    // One conversion on a host that may be set to fail. Success is allowed because a fault can be
    // survived, for instance by leaving something out, but UnsupportedSource is not: a host
    // failure must not pass for a protected book. Whatever the result, nothing may be left over.
    auto run = [&](TestHost& host) {
        host.setFile("/b.epub", bytes);
        ConversionRequest request = host.requestFor("/b.epub", "/out.pdb", "Book");
        request.options.includeImages = 1;
        const ResultCode r = convertDocument(request);
        EXPECT_TRUE(r == Success || r == Canceled || r == ConversionFailed || r == PreprocessFailed ||
                    r == SourceOpenFailed || r == DestinationOpenFailed || r == TempFileFailed)
            << r;
        EXPECT_EQ(host.leftovers(), "");
    };
    TestHost clean;
    run(clean);
    // Guards the sweep against passing on a conversion that ends early and so offers few calls to
    // fail.
    ASSERT_GT(clean.allocCalls + clean.readCalls, 100) << "a conversion that reads the whole book";
    sweepFaults(clean,
                {kAllocFault, kOpenFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind&, int) { run(host); });
}

}  // namespace
}  // namespace norvo::test
