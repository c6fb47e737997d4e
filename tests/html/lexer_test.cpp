// Character references, text runs, tags, comments and raw content, each
// case read with every block boundary that can fall inside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/html/lexer_fixture.h"
#include "tests/support/prerequisites.h"

namespace norvo::test {
namespace {

// All runs of text up to the first "<" or the end, and the terminator.
std::pair<std::string, int> textOf(ParseContext* c, int32_t spaceState, uint32_t max = kTextChunkSize) {
    std::vector<uint8_t> buf(max);
    std::string s;
    // A run can also end because the buffer is full, with some other terminator; the loop then
    // appends the next run. spaceState lives across the rounds, so white space split between two
    // runs still folds into one space.
    for (;;) {
        const TextRun run = readText(&c->source, &spaceState, buf.data(), max);
        s.append(reinterpret_cast<const char*>(buf.data()), run.count);
        if (run.terminator == kEnd || run.terminator == '<') return {s, run.terminator};
    }
}

struct TextCase {
    std::string in, out;
};

// Compares the text but not the terminator. textOf stops at a raw "<", so an input holding one
// would be checked only up to there; a "<" to be decoded is written as "&lt;".
void expectText(const std::vector<TextCase>& cases) {
    for (const TextCase& t : cases) {
        SCOPED_TRACE("input «" + t.in + "»");
        atEverySplit(t.in, [&](PageReader& r) { EXPECT_EQ(textOf(r.ctx(), 0).first, t.out); });
    }
}

TEST(References, DecodeOrStayAsWritten) {
    // Names are case-sensitive and need no semicolon, but one directly after the reference is
    // swallowed: "&ampx" gives "&x" and "&amp;" gives "&". Numbers are decimal, and zero or a code
    // point without a byte in the set stays as written. A failed reference gives its bytes back
    // and the next "&" starts afresh, so "&am&amp;" becomes "&am&". Up to 1023 leading zeros are
    // accepted; with 1024 the whole reference stays text.
    expectText({
        {"&amp;", "&"},
        {"&amp", "&"},
        {"&ampx", "&x"},
        {"&AMP;", "&AMP;"},
        {"&foo;", "&foo;"},
        {"&am;", "&am;"},
        {"&notin;", "\xACin;"},
        {"AT&T", "AT&T"},
        {"&", "&"},
        {"a&", "a&"},
        {"&a", "&a"},
        {"&;", "&;"},
        {"&#x41;", "&#x41;"},
        {"&#;", "&#;"},
        {"&#", "&#"},
        {"&#0;", "&#0;"},
        {"&#00", "&#00"},
        {"&#65", "A"},
        {"&#65;x", "Ax"},
        {"&#65x", "Ax"},
        {"&#0065;", "A"},
        {"&#8482;", "\x99"},
        {"&#8364;", "&#8364;"},
        {"&#9999;", "&#9999;"},
        {"&#12345;", "&#12345;"},
        {"&#255;", "\xFF"},
        {"&#256;", "&#256;"},
        {"&#338;", "\x8C"},
        {"&lt;b&gt;", "<b>"},
        {"&am&amp;", "&am&"},
        {"&nbsp", "\xA0"},
        {"&quot&quot;", "\"\""},
        {"&Yuml;&yuml;", "\x9F\xFF"},
        {"&hearts;&clubs;&diams;&spades;", "\x8F\x8E\x8D\x90"},
        {"&euro; &fnof;", "&euro; &fnof;"},
        {"&#" + std::string(1023, '0') + "66;", "B"},
        {"&#" + std::string(1024, '0') + "66;", "&#" + std::string(1024, '0') + "66;"},
    });
}

// Runs a Python program of Debian's and returns what it printed.
std::string python(const std::string& program) {
    // The shell gets the program between single quotes, so the program itself must not contain
    // one; the listings below use double quotes throughout.
    FILE* p = popen(("/usr/bin/python3 -c '" + program + "'").c_str(), "r");
    // Callers take an empty result to mean that Python could not be run, whether popen failed or
    // the shell found no interpreter.
    if (p == nullptr) return "";
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// Every HTML 4 entity name against Python's entity table and its
// Windows-1252 codec: a name decodes to the character's byte in that set,
// the suits to 0x8D-0x90, and names of other characters (euro and fnof
// among them) stay as written.
TEST(References, NamedTableAgreesWithPythonEntitiesAndCodec) {
    // Prints one "name byte" pair a line, with -1 for a character that Windows-1252 cannot encode.
    const std::string listing = python(
        "import html.entities as e\n"
        "for n, cp in sorted(e.name2codepoint.items()):\n"
        "  try: b = chr(cp).encode(\"cp1252\")[0]\n"
        "  except UnicodeError: b = -1\n"
        "  print(n, b)\n");
    NORVO_REQUIRE(!listing.empty(), "/usr/bin/python3");
    // The codec has no bytes for the four suits and would report -1, so these values replace its
    // answer.
    const std::map<std::string, int> suits{
        {"diams", 0x8D}, {"clubs", 0x8E}, {"hearts", 0x8F}, {"spades", 0x90}};
    // The codec does encode these two, so they have to be forced to -1.
    const std::set<std::string> absent{"euro", "fnof"};
    std::map<std::string, int> names;
    char name[64];
    int byte;
    // The width 63 leaves room for the closing zero in name. Each printed line ends in a line
    // feed, so strchr finds one after every pair, and at the end of the listing sscanf no longer
    // returns 2.
    for (const char* p = listing.c_str(); std::sscanf(p, "%63s %d", name, &byte) == 2;
         p = std::strchr(p, '\n') + 1)
        names[name] = suits.count(name) ? suits.at(name) : absent.count(name) ? -1 : byte;
    // A name that does not decode stays as written, unless it begins with
    // one that does («&notin;» is "not" and "in;").
    std::string page, expected;
    int decodable = 0;
    for (const auto& [n, b] : names) {
        page += "&" + n + "; ";
        decodable += b >= 0;
        std::string out = "&" + n + ";";
        // Looks for a decodable name m at the start of n. For "notin" it finds "not", giving byte
        // 0xAC, then "in" and the semicolon; when m is n itself, the semicolon is swallowed. The
        // map yields a prefix before the longer names that begin with it, so the longest match has
        // the last word.
        for (const auto& [m, d] : names)
            if (d >= 0 && n.compare(0, m.size(), m) == 0)
                out.assign(1, static_cast<char>(d)).append(n, m.size()).append(m == n ? "" : ";");
        expected += out + " ";
    }
    // Guards against a listing that is cut short: 96 names for 0xA0 to 0xFF, 4 for the ASCII
    // characters, 23 for the other Windows-1252 characters and 4 suits.
    EXPECT_EQ(decodable, 127);
    PageReader r(page);
    // Neither decoding nor folding lengthens the text, so a buffer of the page's size takes all of
    // it in one run.
    EXPECT_EQ(textOf(r.ctx(), 0, static_cast<uint32_t>(page.size())).first, expected);
}

// The code point table is exactly Windows-1252's characters above 255,
// without the euro sign, the florin and the two z with caron, plus the
// four suits; every other code point from 256 to 9999 stays as written.
TEST(References, CodePointTableAgreesWithPythonCodec) {
    // Five of these 32 bytes have no character in the codec; they raise UnicodeError and are left
    // out.
    const std::string listing = python(
        "for b in range(128, 160):\n"
        "  try: print(ord(bytes([b]).decode(\"cp1252\")), b)\n"
        "  except UnicodeError: pass\n");
    NORVO_REQUIRE(!listing.empty(), "/usr/bin/python3");
    // The suits are entered first because the codec lacks them. Clubs takes 0x8E, which the codec
    // gives to code point 381, one of those filtered out below.
    std::map<int, int> table{{9824, 0x90}, {9827, 0x8E}, {9829, 0x8F}, {9830, 0x8D}};
    int cp, byte;
    for (const char* p = listing.c_str(); std::sscanf(p, "%d %d", &cp, &byte) == 2;
         p = std::strchr(p, '\n') + 1)
        if (cp > 255 && cp != 8364 && cp != 402 && cp != 381 && cp != 382) table[cp] = byte;
    // The codec lists 27 characters; four are filtered out and the four suits added, which makes
    // 27 again.
    EXPECT_EQ(table.size(), 27u);
    std::string page, expected;
    for (int v = 256; v <= 9999; ++v) {
        const std::string ref = "&#" + std::to_string(v) + ";";
        page += ref + " ";
        // The count comes before table[v] because operator[] would insert a zero entry for a
        // missing code point.
        expected += (table.count(v) ? std::string(1, static_cast<char>(table[v])) : ref) + " ";
    }
    PageReader r(page);
    EXPECT_EQ(textOf(r.ctx(), 0, static_cast<uint32_t>(page.size())).first, expected);
}

TEST(Text, WhiteSpaceFoldsAndTheRunEndsAtATag) {
    struct Case {
        std::string in;
        // 1 means that the text before ended in white space, so leading white space is dropped;
        // with 0 it becomes one space.
        int32_t spaceState;
        std::string out, rest;
        int terminator;
    } cases[] = {
        {"a  b\n\tc", 0, "a b c", "", kEnd},
        {" \n\t x", 1, "x", "", kEnd},
        {" \n\t x", 0, " x", "", kEnd},
        {"x&#9;&#10;&#32;y", 0, "x y", "", kEnd},  // decoded white space folds too
        {"&#32;y", 1, "y", "", kEnd},
        {std::string("a \0 b", 5), 0, "a  b", "", kEnd},  // a zero byte ends a run of space
        {"a \x85\xA0 b", 0, "a \x85\xA0 b", "", kEnd},    // no byte above 0x7F is white space
        {"one <b>two", 0, "one ", "b>two", '<'},
        {"&lt;x<y", 0, "<x", "y", '<'},
        {"", 0, "", "", kEnd},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE("input «" + t.in + "»");
        atEverySplit(t.in, [&](PageReader& r) {
            const auto [out, terminator] = textOf(r.ctx(), t.spaceState);
            EXPECT_EQ(out, t.out);
            EXPECT_EQ(terminator, t.terminator);
            // What is left starts right after the "<", which shows that readText consumes its
            // terminator and nothing beyond it.
            EXPECT_EQ(r.rest(), t.rest);
        });
    }
}

TEST(Text, AFullBufferEndsTheRunAndTheNextGoesOn) {
    // With room for three bytes, "&amp;" is consumed whole for its one output byte, so the second
    // run starts at "cd". The third run fills up with "efg" before the "<" is looked at, which is
    // why the fourth is empty and reports it.
    PageReader r("ab&amp;cd efg<h");
    ParseContext* c = r.ctx();
    uint8_t buf[3];
    int32_t state = 0;
    TextRun run = readText(&c->source, &state, buf, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), run.count), "ab&");
    EXPECT_EQ(run.terminator, '&');  // neither a tag nor the end
    run = readText(&c->source, &state, buf, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), run.count), "cd ");
    EXPECT_EQ(state, 1);  // carried across runs
    run = readText(&c->source, &state, buf, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), run.count), "efg");
    run = readText(&c->source, &state, buf, 3);
    EXPECT_EQ(run.count, 0u);
    EXPECT_EQ(run.terminator, '<');
}

TEST(Text, PreformattedKeepsWhiteSpaceAndDropsCarriageReturns) {
    // The length is given because the text holds a zero byte, at which the string would otherwise
    // end. That byte and the carriage return are dropped, and the decoded "&lt;" does not end the
    // run as the raw "<" does.
    const std::string in = std::string("a \r\n\t b&lt;\0c  <d", 17);
    atEverySplit(in, [](PageReader& r) {
        uint8_t buf[64];
        const TextRun run = readPreformatted(&r.ctx()->source, buf, sizeof buf);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), run.count), "a \n\t b<c  ");
        EXPECT_EQ(run.terminator, '<');
        EXPECT_EQ(r.rest(), "d");
    });
}

TEST(Tokens, StopsLimitsAndDecoding) {
    atEverySplit("abc=de>f", [](PageReader& r) {
        char buf[4];
        // The limit counts characters without the closing zero, so 3 fits a buffer of 4. The stop
        // character is consumed and returned, not stored.
        EXPECT_EQ(readToken(&r.ctx()->source, "=>", buf, 3), '=');
        EXPECT_STREQ(buf, "abc");
        EXPECT_EQ(readToken(&r.ctx()->source, ">", buf, 1), '>');  // consumes past the limit
        EXPECT_STREQ(buf, "d");
        EXPECT_EQ(r.rest(), "f");
    });
    // Each call goes on where the one before stopped, so their order matters. The decoded token
    // ends at the space although only ">" was given as a stop, and its decoded ">" does not end
    // it. The quoted readers start behind the opening quote, and without a closing one they return
    // kEnd with the text so far.
    atEverySplit("x&gt;y z'&quot;' q", [](PageReader& r) {
        char buf[16];
        EXPECT_EQ(readTokenDecoded(&r.ctx()->source, ">", buf, 15), ' ');
        EXPECT_STREQ(buf, "x>y");
        EXPECT_EQ(readQuotedDecoded(&r.ctx()->source, '\'', buf, 15), '\'');
        EXPECT_STREQ(buf, "z");
        EXPECT_EQ(readQuoted(&r.ctx()->source, '\'', buf, 15), '\'');
        EXPECT_STREQ(buf, "&quot;");
        EXPECT_EQ(readQuoted(&r.ctx()->source, '"', buf, 15), kEnd);
        EXPECT_STREQ(buf, " q");
    });
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Copies the attributes in page order. One written without a value must have an empty string, not
// null; null is what attributeValue returns for an attribute that is absent.
Attributes attributesOf(const ParseContext* c) {
    Attributes a;
    for (int32_t i = 0; i < c->tag.attrCount; ++i) {
        EXPECT_NE(c->tag.attrs[i].name, nullptr);
        EXPECT_NE(c->tag.attrs[i].value, nullptr);
        a.emplace_back(c->tag.attrs[i].name, c->tag.attrs[i].value);
    }
    return a;
}

struct TagCase {
    std::string in;  // what follows the "<"
    std::string name;
    Attributes attrs;
    std::string rest;
};

void expectTags(const std::vector<TagCase>& cases) {
    for (const TagCase& t : cases) {
        SCOPED_TRACE("tag «<" + t.in + "»");
        atEverySplit(t.in, [&](PageReader& r) {
            // readTag expects the "<" to be consumed already and reads through the closing ">", or
            // to the end of the page if there is none.
            readTag(&r.ctx()->source, &r.ctx()->tag);
            EXPECT_EQ(r.ctx()->tag.tagName, t.name);
            EXPECT_EQ(attributesOf(r.ctx()), t.attrs);
            EXPECT_EQ(r.rest(), t.rest);
        });
    }
}

TEST(Tags, NamesAndAttributes) {
    // A slash alone can be the tag name, so in "/ B" the B becomes an attribute. An "=" where a
    // name should begin is part of that name: "A =x" has an attribute "=x" without a value. Names
    // may be quoted like values, and an unclosed quote runs to the end of the page.
    expectTags({
        {" B >x", "B", {}, "x"},
        {"/ B>x", "/", {{"B", ""}}, "x"},
        {"BR/>x", "BR/", {}, "x"},
        {">x", "", {}, "x"},
        {"", "", {}, ""},
        {"A", "A", {}, ""},
        {"A HREF=x NAME = 'y'>z", "A", {{"HREF", "x"}, {"NAME", "y"}}, "z"},
        {"A HREF>", "A", {{"HREF", ""}}, ""},
        {"A HREF=>x", "A", {{"HREF", ""}}, "x"},
        {"A HREF NAME=n>", "A", {{"HREF", ""}, {"NAME", "n"}}, ""},
        {"IMG ALT=\"  hi  \">", "IMG", {{"ALT", "hi"}}, ""},
        {"IMG ALT=\"x \t\n\">", "IMG", {{"ALT", "x \t\n"}}, ""},  // only spaces and tabs are cut
        {"A HREF=\"a&amp;b\">", "A", {{"HREF", "a&b"}}, ""},
        {"A HREF=&amp;x>", "A", {{"HREF", "&x"}}, ""},
        {"IMG ALT=\"&quot;q&quot;\">", "IMG", {{"ALT", "\"q\""}}, ""},
        {"A HREF=\"x y>z\">w", "A", {{"HREF", "x y>z"}}, "w"},
        {"A HREF='' NAME=\"\">", "A", {{"HREF", ""}, {"NAME", ""}}, ""},
        {"A HREF=\"x", "A", {{"HREF", "x"}}, ""},
        {"A HREF=x&gt;y>z", "A", {{"HREF", "x>y"}}, "z"},
        {"A 'NAME'=v \"T Y\" =u>", "A", {{"NAME", "v"}, {"T Y", "u"}}, ""},
        {"A =x>", "A", {{"=x", ""}}, ""},
        {"A HREF=\"x\"\">z", "A", {{"HREF", "x"}}, "z"},  // the byte after the quote is taken
        {"A HREF=\"x\"NAME=y>", "A", {{"HREF", "x"}, {"AME", "y"}}, ""},
        {"A h&amp;=1>", "A", {{"h&amp;", "1"}}, ""},  // names are not decoded
        {"A\nHREF\t=\r\n\"u\"\n>", "A", {{"HREF", "u"}}, ""},
    });
}

TEST(Tags, LimitsCutAndConsumeTheRest) {
    const std::string longName(40, 'N'), longValue(3000, 'v');
    std::string many = "A";
    Attributes first32;
    // Two attributes more than the 32 that are kept; the last two are read past, so the rest still
    // begins after the ">".
    for (int i = 1; i <= 34; ++i) {
        const std::string name = std::string("a").append(std::to_string(i));
        many.append(" ").append(name).append("=").append(std::to_string(i));
        if (i <= 32) first32.emplace_back(name, std::to_string(i));
    }
    expectTags({
        {longName + " " + longName + "=1>x", longName.substr(0, 31), {{longName.substr(0, 31), "1"}}, "x"},
        {"A V=" + longValue + ">x", "A", {{"V", longValue.substr(0, 2047)}}, "x"},
        {"A V=\"" + longValue + "\">x", "A", {{"V", longValue.substr(0, 2047)}}, "x"},
        {many + ">x", "A", first32, "x"},
    });
    // The pool holds 4096 bytes: the third value is cut to the room left,
    // and what comes after it is the empty string.
    const std::string a(2047, 'a'), b(2047, 'b');
    // "v1" takes 3 bytes with its zero, its value 2048 and "v2" another 3, which leaves 2042, or
    // 2041 letters and a zero. The two attributes after that still count, with empty names and
    // values. The tag name takes nothing from the pool.
    expectTags({{"T v1=" + a + " v2=" + b + " v3=c v4=d>x",
                 "T",
                 {{"v1", a}, {"v2", b.substr(0, 4096 - 3 - 2048 - 3 - 1)}, {"", ""}, {"", ""}},
                 "x"}});
}

TEST(Tags, Comments) {
    const std::string longText(5000, 'c');
    // The text becomes the value of one attribute with an empty name and keeps the dashes before
    // the ">". Only a ">" directly after two dashes ends it, so "-- >" does not. White space must
    // follow "!--", or the text joins the tag name, as in "!--x--". A long comment is cut to 4095
    // bytes, which with the closing zero fill the pool.
    expectTags({
        {"!-- saved from url=(0022)http://x.com/ -->rest",
         "!--",
         {{"", "saved from url=(0022)http://x.com/ --"}},
         "rest"},
        {"!-- a > b -- > c --->d", "!--", {{"", "a > b -- > c ---"}}, "d"},
        {"!--\n-->x", "!--", {{"", "--"}}, "x"},
        {"!-- <B> -->x", "!--", {{"", "<B> --"}}, "x"},
        {"!-- x", "!--", {{"", "x"}}, ""},
        {"!---->x", "!----", {}, "x"},
        {"!--x-->y", "!--x--", {}, "y"},
        {"!-- " + longText + " -->x", "!--", {{"", longText.substr(0, 4095)}}, "x"},
    });
    PageReader r("!-- c -->");
    readTag(&r.ctx()->source, &r.ctx()->tag);
    EXPECT_EQ(lookupElement(r.ctx()->tag.tagName).code, ElemComment);
}

TEST(Tags, AttributeValueTakesTheFirstAndAlignmentReadsIt) {
    PageReader r("P align=center ALIGN=right src=a>");
    readTag(&r.ctx()->source, &r.ctx()->tag);
    // Attribute names match in upper or lower case, so "align" comes before "ALIGN" and its value
    // counts.
    EXPECT_STREQ(attributeValue(&r.ctx()->tag, AttrAlign), "center");
    EXPECT_STREQ(attributeValue(&r.ctx()->tag, AttrSrc), "a");
    EXPECT_EQ(attributeValue(&r.ctx()->tag, AttrHref), nullptr);
    EXPECT_EQ(alignmentValue(&r.ctx()->tag), 1);
    PageReader none("P>");
    readTag(&none.ctx()->source, &none.ctx()->tag);
    EXPECT_EQ(alignmentValue(&none.ctx()->tag), -1);
}

TEST(RawContent, SkipToEndTag) {
    struct Case {
        std::string in;  // the content after the start tag
        int found;
        std::string rest;
    } cases[] = {
        {"var a<b;</SCRIPT>x", 1, "x"},
        {"a< /script >x", 1, "x"},
        {"a</SCRIPT foo>x", 1, "x"},
        {"a</ SCRIPT>x", 0, ""},
        {"a</SCRIPTS>b</script>x", 1, "x"},
        {"</STYLE></SCRIPT>x", 1, "x"},
        {"a</script", 1, ""},
        {"a&lt;/script>b</script>x", 1, "x"},
        {"<<</script>x", 1, "x"},
        {"</" + std::string(40, 's') + "></script" + std::string(30, 'x') + "></script>x", 1, "x"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE("content «" + t.in + "»");
        atEverySplit(t.in, [&](PageReader& r) {
            // White space may stand before the slash but not after it: "< /script >" matches and
            // "</ SCRIPT>" does not. The whole name has to match, so "</SCRIPTS>" is skipped as
            // content. Without a match the content is consumed to the end and the answer is 0,
            // while an end tag cut off by the end of the page still counts.
            EXPECT_EQ(skipToEndTag(&r.ctx()->source, &r.ctx()->tag, ElemScript, 0), t.found);
            EXPECT_EQ(r.rest(), t.rest);
        });
    }
    PageReader r("x</script>");
    EXPECT_EQ(skipToEndTag(&r.ctx()->source, &r.ctx()->tag, ElemScript, 1), 1);  // an end tag skips nothing
    EXPECT_EQ(r.rest(), "x</script>");
}

// Looking ahead at each «</» and going back must stay a bounded step, or a
// script made of «</» would take time quadratic in its length: each block is
// read at most three times (a look-ahead across a block edge goes back into
// the block before).
TEST(RawContent, SkippingIsOnePassOverContentFullOfEndTagOpeners) {
    std::string content;
    for (int i = 0; i < 100000; ++i) content += "</";
    PageReader r(content + "</SCRIPT>x");
    // The count is taken after the reader is set up, so the limit covers the skip and the reading
    // of the rest.
    const int reads = r.host().readCalls;
    EXPECT_EQ(skipToEndTag(&r.ctx()->source, &r.ctx()->tag, ElemScript, 0), 1);
    EXPECT_EQ(r.rest(), "x");
    // The content is 200000 bytes, or 195 full blocks of 1024; with one added that allows 588
    // reads.
    EXPECT_LE(r.host().readCalls - reads, 3 * static_cast<int>(content.size() / kInputBlockSize + 1));
}

TEST(RawContent, MatchEndTagResumesAfterTheAngleOnAMiss) {
    atEverySplit("  /B  x>y", [](PageReader& r) {
        // The leading white space and the stray "x" do not prevent the match, and everything
        // through the ">" is consumed.
        EXPECT_EQ(matchEndTag(&r.ctx()->source, &r.ctx()->tag, ElemB), 1);
        EXPECT_EQ(r.rest(), "y");
    });
    atEverySplit("  /I  x>y", [](PageReader& r) {
        EXPECT_EQ(matchEndTag(&r.ctx()->source, &r.ctx()->tag, ElemB), 0);
        EXPECT_EQ(r.ctx()->tag.attrCount, 0);
        // After a miss even the leading white space is back, including when a block boundary has
        // been crossed since.
        EXPECT_EQ(r.rest(), "  /I  x>y");
    });
}

TEST(RawContent, LiteralUpToTheClosingXmp) {
    struct Case {
        std::string in, out, rest;
        int terminator;
    } cases[] = {
        {"a</xm>b</XmP>c", "a</xm>b", "c", '>'},
        {std::string("x\r\n\0y&amp;<B>", 13), "x\ny&amp;<B>", "", kEnd},
        {"<</xmp>", "<", "", '>'},
        {"a</XMP", "a</XMP", "", kEnd},
        {"</xmp </XMP>z", "</xmp ", "z", '>'},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE("content «" + t.in + "»");
        // Pieces of 3 and 1 are shorter than the six bytes of "</xmp>", so a closing tag must be
        // recognized though it would not fit the buffer, and a near miss such as "</xm>" must come
        // out whole over several calls.
        for (uint32_t max : {4096u, 3u, 1u}) {
            SCOPED_TRACE("pieces of " + std::to_string(max));
            atEverySplit(t.in, [&](PageReader& r) {
                std::vector<uint8_t> buf(max);
                std::string out;
                TextRun run;
                // A terminator of 0 means that more content may follow; ">" reports the closing
                // tag, already consumed, and kEnd the end of the page.
                do {
                    run = readLiteral(&r.ctx()->source, buf.data(), max);
                    EXPECT_LE(run.count, max);
                    out.append(reinterpret_cast<const char*>(buf.data()), run.count);
                } while (run.terminator == 0);
                EXPECT_EQ(out, t.out);
                EXPECT_EQ(run.terminator, t.terminator);
                EXPECT_EQ(r.rest(), t.rest);
            });
        }
    }
}

}  // namespace
}  // namespace norvo::test
