// HTML detection and title extraction.
#include "engine/html/html_detect.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/html/lexer_fixture.h"
#include "tests/support/fault_sweep.h"

namespace norvo::test {
namespace {

// A page counts as HTML when a "<" is followed by a later ">" within the first 4096 bytes that are
// not white space, so "a < b > c" passes and "a > b < c" does not. The path can overrule the
// content: an extension that begins with "txt", in upper or lower case, gives 0, as "a.txtx"
// shows.
TEST(HtmlDetect, AngleThenCloseAmongTheFirstBytesThatAreNotSpace) {
    // After 4094 letters the "<" is the 4095th counted byte and the ">" the 4096th, the last one
    // that still counts.
    const std::string a4094(4094, 'a');
    struct Case {
        const char* path;
        std::string content;
        int html;
    } cases[] = {
        {"x.htm", "a < b > c", 1},
        {"x", "<HTML>", 1},
        {"dir.txt/page", "<p>", 1},  // only the last component's extension counts
        {"x.txt", "<HTML>", 0},
        {"notes.TXT", "<p>", 0},
        {"a.txtx", "<p>", 0},
        {"x.htm", "a > b < c", 0},
        {"x.htm", " \t\r\n ", 0},
        {"x.htm", "", 0},
        {"x.htm", "<" + std::string(6000, ' ') + ">", 1},  // white space is not counted
        {"x.htm", a4094 + "<>", 1},
        {"x.htm", a4094 + "a<>", 0},  // the ">" would be the 4097th
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.path) + " «" + t.content.substr(0, 40) + "»");
        PageReader r(t.content);
        EXPECT_EQ(looksLikeHtml(&r.ctx()->source, t.path), t.html);
    }
}

TEST(HtmlDetect, TitleOfThePage) {
    const std::string forty = "0123456789012345678901234567890123456789";
    const std::string x300(300, 'x');
    struct Case {
        std::string page;
        // lastIndex is the index of the last title byte, not the buffer size: 31 lets 32
        // characters through and puts the closing zero at index 32, so a buffer needs lastIndex +
        // 2 bytes. A larger lastIndex does not lift the limit of 255 characters. An answer of 1
        // can come with an empty title, as for "<title></title>".
        int lastIndex, answer;
        std::string title;
    } cases[] = {
        {"<HTML><HEAD><TITLE>  Hello \n  World  </TITLE>", 31, 1, "Hello World"},
        {"<TITLE>A &amp; B</TITLE>", 31, 1, "A & B"},
        {"<TITLE>" + forty + "</TITLE>", 31, 1, forty.substr(0, 32)},
        {"<TITLE>" + forty, 3, 1, "0123"},
        {"<HEAD></HEAD><TITLE>x</TITLE>", 31, 1, ""},
        {"<BODY>text", 31, 0, ""},
        {"<title></title>", 31, 1, ""},
        {"<TITLE>" + x300, 400, 1, x300.substr(0, 255)},
        {"<TITLE>" + x300.substr(0, 255) + " y", 400, 1, x300.substr(0, 255)},
        {"</TITLE><title>t", 31, 1, "t"},
        {"<META CONTENT='" + std::string(5000, 'm') + "'><TITLE>t", 31, 1, "t"},  // tags are not counted
        {std::string(4096, 'a') + "<TITLE>t", 31, 0, ""},
        {std::string(4095, 'a') + "<TITLE>t", 31, 1, "t"},  // its "<" is the 4096th
    };
    for (const Case& t : cases) {
        SCOPED_TRACE("«" + t.page.substr(0, 50) + "»");
        atEverySplit(t.page, [&](PageReader& r) {
            char out[512];
            EXPECT_EQ(extractTitle(r.ctx(), out, t.lastIndex), t.answer);
            EXPECT_EQ(std::string(out), t.title);
        });
    }
    PageReader r("<TITLE>t");
    EXPECT_EQ(extractTitle(r.ctx(), nullptr, 31), 1);  // only asked whether there is one
}

// The host-level calls: a context of their own, the caller's handle left
// open (and only it), and on any host failure an answer of 0 or the right
// one, with nothing left behind.
TEST(HtmlDetect, OnTheHostWithEveryFault) {
    // The spaces put the first "<" into the third block of 1024 bytes, so a read fault can also
    // strike after reads that succeeded.
    const std::string page = std::string(3000, ' ') + "<HTML><HEAD><TITLE>Its title</TITLE>";
    auto detect = [&](TestHost& host) {
        host.setFile("p.htm", page);
        const HostCallbacks* cb = host.callbacks();
        FileHandle h = cb->open(cb->userData, "p.htm", 0);
        // -1 marks a failed open, in which case isHtmlFile is not called at all.
        const int html = h == nullptr ? -1 : isHtmlFile(cb, "p.htm", h);
        EXPECT_EQ(host.openHandles(), h == nullptr ? 0 : 1);
        if (h != nullptr) cb->close(cb->userData, h);
        EXPECT_EQ(host.leftovers(), "");
        return html;
    };
    auto title = [&](TestHost& host, std::string* out) {
        host.setFile("p.htm", page);
        // The buffer starts uninitialized and is copied to *out whatever the answer, so getTitle
        // has to write a closing zero on failure too.
        char buf[33];
        const int found = getTitle(host.callbacks(), "p.htm", buf, 31);
        *out = buf;
        EXPECT_EQ(host.leftovers(), "");
        return found;
    };
    TestHost clean, cleanTitle, other;
    EXPECT_EQ(detect(clean), 1);
    std::string t;
    EXPECT_EQ(title(cleanTitle, &t), 1);
    EXPECT_EQ(t, "Its title");
    // Starting from "x" shows that a missing file still gets its title set to the empty string.
    char none[33] = "x";
    EXPECT_EQ(getTitle(other.callbacks(), "missing.htm", none, 31), 0);
    EXPECT_STREQ(none, "");

    sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault}, [&](TestHost& host, const FaultKind&, int) {
        const int html = detect(host);
        EXPECT_TRUE(html == 0 || html == 1 || html == -1);
    });
    sweepFaults(cleanTitle, {kAllocFault, kOpenFault, kSeekFault, kReadFault},
                [&](TestHost& host, const FaultKind&, int) {
                    std::string got;
                    // A fault must not leave part of a title: the answer is 1 with the whole text,
                    // or else the buffer is empty.
                    if (title(host, &got) == 1)
                        EXPECT_EQ(got, "Its title");
                    else
                        EXPECT_EQ(got, "");
                });
}

}  // namespace
}  // namespace norvo::test
