// UTF-8 pages: when a page is read as UTF-8, and how everything it emits as
// text is transcoded into document bytes while its addresses keep the
// page's bytes. Most cases compare a UTF-8 page with the same page written
// in document bytes, which must give the same document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/cp1252.h"
#include "tests/support/html_page.h"
#include "tests/support/html_page_cases.h"

namespace norvo::test {
namespace {

const std::string kUtf8 = "<meta charset=utf-8>";
const std::string kLatin = "<meta charset=windows-1252>";

std::string utf8Of(uint32_t cp) {
    uint8_t b[kMaxUtf8Length];
    return std::string(reinterpret_cast<char*>(b), encodeUtf8(cp, b));
}

// What a page declares decides; everything else reads byte for byte.
TEST(Utf8Pages, ThePageOrItsHostDeclaresUtf8) {
    const std::string comment = "<!--" + std::string(1100, '-') + "-->";
    struct Case {
        const char* name;
        std::string head;
        bool utf8;
    } cases[] = {
        {"a byte order mark, dropped", "\xEF\xBB\xBF", true},
        {"META charset", "<meta charset=utf-8>", true},
        {"quoted, any case, utf8", "<META CharSet=\"UTF8\">", true},
        {"single quotes, spaces inside", "<meta charset=' Utf-8 '>", true},
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", true},
        {"http-equiv after content", "<meta content='text/html;charset=\"UTF-8\"' http-equiv=content-type>",
         true},
        {"an XML declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", true},
        {"an XML declaration after white space", " \r\n<?XML encoding='UTF8' ?>", true},
        {"META after other tags", "<html><head><title>t</title><meta charset=utf-8>", true},
        {"another charset", "<meta charset=iso-8859-1>", false},
        {"UTF-16", "<meta charset=utf-16>", false},
        {"content without http-equiv", "<meta content=\"text/html; charset=utf-8\">", false},
        {"an XML declaration without encoding", "<?xml version=\"1.0\"?>", false},
        {"an XML declaration after a tag", "<b><?xml encoding=\"utf-8\"?>", false},
        {"a META in a comment", "<!-- <meta charset=utf-8> -->", false},
        {"a META beyond the first 1024 bytes", comment + "<meta charset=utf-8>", false},
        {"a META cut at byte 1024", "<!--" + std::string(1000, '-') + "--><meta   charset=utf-8>", false},
        {"a lone mark byte", "\xEF\xBB", false},
    };
    for (const Case& c : cases) {
        const ParsedPage p = parseHtmlPage(c.head + "caf\xC3\xA9");
        const std::string text = std::string(c.head == "\xEF\xBB" ? "\xEF\xBB" : "") + "caf\xC3\xA9\n";
        EXPECT_EQ(p.text, c.utf8 ? "caf\xE9\n" : text) << c.name;
    }
    // A charset the host was told of counts like the page's own.
    PageSetup declared;
    declared.declaredUtf8 = true;
    EXPECT_EQ(parseHtmlPage("\xEF\xBB\xBF"
                            "caf\xC3\xA9",
                            declared)
                  .text,
              "caf\xE9\n");
    EXPECT_EQ(parseHtmlPage(kLatin + "caf\xC3\xA9", declared).text, "caf\xE9\n");
}

// Every character Windows-1252 has arrives as its byte, the table's rows as
// their replacements (none, a space that folds, several characters, a
// document byte), every other character as "?", malformed bytes as one "?"
// per maximal subpart, and never at the cost of the markup after them.
TEST(Utf8Pages, TextIsTranscodedIntoDocumentBytes) {
    std::string every, everyBytes;
    for (uint32_t b = 0x21; b <= 0xFF; ++b) {
        if (b == '<' || b == '&' || b == 0x7F || (b >= 0x80 && b < 0xA0)) continue;
        every += utf8Of(b);
        everyBytes += static_cast<char>(b);
    }
    for (uint32_t b = 0x80; b < 0xA0; ++b) {
        const uint32_t cp = characterOfDocumentByte(static_cast<uint8_t>(b));
        if (cp == b || b == 0x8E) continue;  // undefined, or Z with caron (its byte is the club)
        every += utf8Of(cp);
        everyBytes += static_cast<char>(b);
    }
    expectPageTexts({
        {"every Windows-1252 character", kUtf8 + every, everyBytes + "\n"},
        {"the card suits and Z with caron",
         kUtf8 + "\xE2\x99\xA6\xE2\x99\xA3\xE2\x99\xA5\xE2\x99\xA0\xC5\xBD\xC5\xBE",
         "\x8D\x8E\x8F\x90Z\x9E\n"},
        {"an empty replacement",
         kUtf8 + "a\xE2\x80\x8B\xE2\x80\x8B"
                 "b \xEF\xBB\xBF"
                 "c",
         "ab c\n"},
        {"a space replacement folds",
         kUtf8 + "a\xE2\x80\x83"
                 "b \xE2\x80\x83 c\xE2\x80\x83",
         "a b c \n"},
        {"several characters, not markup", kUtf8 + "\xE2\x86\x92 \xE2\x89\xA4<b>\xEF\xAC\x81</b>",
         "-> <=fi\n"},
        {"Greek and Cyrillic romanised", kUtf8 + "\xCE\xB1\xD0\x96\xD0\xA9", "aZhShch\n"},
        {"no byte and no row", kUtf8 + "\xF0\x9F\x98\x80 \xE4\xB8\xAD", "? ?\n"},
        {"a truncated sequence before a tag", kUtf8 + "a\xC3<b>b</b>\xE2\x82", "a?b?\n"},
        {"maximal subparts", kUtf8 + "\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x82\xE2\x82\xAC|\xFF\x80",
         "??|???|????|?\x80|??\n"},
        {"a broken sequence before white space", kUtf8 + "a \xC3 b", "a ? b\n"},
        {"a broken sequence before a reference", kUtf8 + "\xE2\x82&amp;", "?&\n"},
    });
    // Not UTF-8: the same bytes pass through.
    expectPageTexts(
        {{"a page that is not UTF-8", kLatin + "caf\xC3\xA9 \xE2\x86\x92", "caf\xC3\xA9 \xE2\x86\x92\n"}});
}

// Numeric references of UTF-8 pages reach every character.
TEST(Utf8Pages, ReferencesReachEveryCharacter) {
    expectPageTexts({
        {"hexadecimal", kUtf8 + "&#x2192;&#X1F600;&#x41;&#xe9;&#x0000041",
         "->?A\xE9"
         "A\n"},
        {"seven decimal digits", kUtf8 + "&#8364;&#0009830;&#1114111;&#150;", "\x80\x8D?\x96\n"},
        {"named ones as before", kUtf8 + "&eacute;&trade;&spades;&rarr;", "\xE9\x99\x90&rarr;\n"},
        {"what is no scalar value stays", kUtf8 + "&#xD800;&#x110000;&#1114112;",
         "&#xD800;&#x110000;&#1114112;\n"},
        {"too many digits stay", kUtf8 + "&#x1234567;&#10000000;", "&#x1234567;&#10000000;\n"},
        {"no digit stays", kUtf8 + "&#x;&#xg;&#;", "&#x;&#xg;&#;\n"},
        {"not UTF-8: as before", kLatin + "&#x41;&#8364;&#8482;&#12345;", "&#x41;&#8364;\x99&#12345;\n"},
    });
}

// PRE, XMP, PLAINTEXT, an image's ALT text and the TITLE are text too.
TEST(Utf8Pages, EveryReaderOfTextTranscodes) {
    struct Case {
        const char* name;
        std::string utf8, bytes;  // the page in UTF-8, the same in document bytes
    } cases[] = {
        {"PRE", "<pre>\xC3\xA9\n \xE2\x80\x83x &#x2192;</pre>y", "<pre>\xE9\n  x -></pre>y"},
        {"XMP", "<xmp>\xC3\xA9<b>\xC3</xmp>x", "<xmp>\xE9<b>?</xmp>x"},
        {"PLAINTEXT", "<plaintext>\xC3\xA9<b>\xE2\x86\x92\xE2", "<plaintext>\xE9<b>->?"},
        {"ALT", "<img src=a.gif alt=\"caf\xC3\xA9 &eacute;\xE2\x80\x8B&#x2192;\">x",
         "<img src=a.gif alt=\"caf\xE9 \xE9->\">x"},
        {"TITLE", "<title>\xC3\xA9t\xC3\xA9 &#x2192;</title>x", "<title>\xE9t\xE9 -></title>x"},
    };
    PageSetup setup;
    setup.options.includeImages = 1;
    setup.options.includeAltText = 1;
    for (const Case& c : cases) {
        const ParsedPage got = parseHtmlPage(kUtf8 + c.utf8, setup);
        const ParsedPage want = parseHtmlPage(kLatin + c.bytes, setup);
        EXPECT_EQ(got.text, want.text) << c.name;
        EXPECT_EQ(got.title, want.title) << c.name;
        EXPECT_EQ(got.items.size(), want.items.size()) << c.name;
    }
}

// HREF, SRC, NAME, ID, BASE and FRAME values keep the page's bytes; a
// reference in them is written in UTF-8 like the characters around it.
TEST(Utf8Pages, AddressesKeepThePageBytes) {
    PageSetup setup;
    setup.path = "/site/page.html";
    setup.options.includeImages = 1;
    ParsedPage p = parseHtmlPage(kUtf8 +
                                     "<a href=\"caf\xC3\xA9.html#\xC3\xA9t\xC3\xA9\" name=\"n\xC3\xA9\">x</a>"
                                     "<a href=\"caf&eacute;&#x2192;.html\">y</a><p id=\"\xE2\x86\x92\">z"
                                     "<img src=\"\xC3\xA9.gif\">",
                                 setup);
    ASSERT_EQ(p.links.size(), 2u);
    EXPECT_EQ(p.links[0].address, "/site/caf\xC3\xA9.html");
    EXPECT_EQ(p.links[0].fragment, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(p.links[1].address, "/site/caf\xC3\xA9\xE2\x86\x92.html");
    ASSERT_EQ(p.anchors.size(), 2u);
    EXPECT_EQ(p.anchors[0].name, "n\xC3\xA9");
    EXPECT_EQ(p.anchors[1].name, "\xE2\x86\x92");
    ASSERT_EQ(p.items.size(), 2u);  // the image and the page end
    EXPECT_EQ(p.items[0].payload, "/site/\xC3\xA9.gif");

    p = parseHtmlPage(kUtf8 + "<base href=\"http://h/\xC3\xA9/\"><frameset><frame src=\"\xC3\xBC.html\">",
                      setup);
    ASSERT_EQ(p.pages.size(), 2u);
    EXPECT_EQ(p.pages[1].address, "http://h/\xC3\xA9/\xC3\xBC.html");
}

// A sequence split across a block of the lexer, across a run of text (the
// 4096-byte chunk) and across the output buffer decodes as if it were whole,
// in the page text, PRE, XMP and ALT text.
TEST(Utf8Pages, SequencesSplitAcrossEveryBoundary) {
    const std::string chars = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x86\x92";  // é € 😀 →
    const std::string bytes = "\xE9\x80?->";
    // Across the first block boundary: the head's comment pushes the
    // characters over byte 1024 a byte at a time.
    for (uint32_t lead = 1000; lead < 1030; ++lead) {
        const std::string head = kUtf8 + "<!--" + std::string(lead - kUtf8.size() - 7, ' ') + "-->";
        ASSERT_EQ(head.size(), lead);
        EXPECT_EQ(parseHtmlPage(head + chars + "x\xC3").text, bytes + "x?\n") << lead;
    }
    // Across a run and the output buffer, in each reader.
    PageSetup alt;
    alt.options.includeAltText = 1;
    for (uint32_t k = 4088; k < 4100; ++k) {
        const std::string a(k, 'a');
        EXPECT_EQ(parseHtmlPage(kUtf8 + a + chars).text, a + bytes + "\n") << k;
        EXPECT_EQ(parseHtmlPage(kUtf8 + "<pre>" + a + chars + "</pre>").text, "\n" + a + bytes + "\n\n") << k;
        EXPECT_EQ(parseHtmlPage(kUtf8 + "<xmp>" + a + chars + "</xmp>").text, "\n" + a + bytes + "\n\n") << k;
        EXPECT_EQ(parseHtmlPage(kUtf8 + a + "<img alt=\"" + chars + chars + "\">", alt).text,
                  a + bytes + bytes + "\n")
            << k;
    }
}

}  // namespace
}  // namespace norvo::test
