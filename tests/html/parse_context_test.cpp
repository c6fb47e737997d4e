#include "engine/html/parse_context.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/html/lexer.h"
#include "engine/html/tag_handlers.h"
#include "engine/html/text_emit.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

// A context with only a text output: no style, link, page or item files.
struct TextOnly {
    TestHost host;
    const HostCallbacks* cb = host.callbacks();
    ParseContext* c = nullptr;
    FileHandle text = nullptr;

    TextOnly() {
        c = createContext(cb, nullptr);
        text = cb->openTemp(cb->userData);
        EXPECT_NE(c, nullptr);
        c->text.textStream = text;
    }
    ~TextOnly() {
        releaseContext(cb, c);
        cb->close(cb->userData, text);
        EXPECT_EQ(host.leftovers(), "");
    }
    // Attaches the named page at depth 1 and parses it as HTML.
    void parse(const std::string& name, const std::string& html) {
        host.setFile(name, html);
        FileHandle h = cb->open(cb->userData, name.c_str(), 0);
        ASSERT_EQ(attachPage(c, 1, h), 1);
        EXPECT_EQ(c->page.pageDepth, 1);
        EXPECT_EQ(parsePage(c), 1);
        cb->close(cb->userData, h);
    }
};

TEST(ParseContext, PagesShareOneTextAndStartAfresh) {
    TextOnly t;
    t.parse("one.htm", "a<B><UL><LI>x<A HREF=y>open<P>");
    EXPECT_EQ(t.c->registry.pageTextStart, 0u);
    uint32_t end = t.c->text.textPos;
    EXPECT_EQ(t.c->items.itemCount, 1u) << "the page end is counted without an item file";
    t.parse("two.htm", "<H1>b");
    EXPECT_EQ(t.c->registry.pageTextStart, end);
    EXPECT_EQ(t.c->page.linkStart, -1) << "the open link of the first page is gone";
    EXPECT_EQ(t.c->items.itemCount, 2u);
    // The second page starts on a fresh line: its heading asks for one line
    // feed, not two, and nothing of the first page's styles or list remains.
    EXPECT_EQ(t.host.contents(t.text), "a\n\nxopen\n\n\nb\n");
    EXPECT_EQ(t.c->text.textPos, t.host.contents(t.text).size());
    EXPECT_EQ(t.c->styleStack->count, 1);
}

TEST(ParseContext, RewindReadsThePageAgain) {
    TextOnly t;
    t.host.setFile("p.htm", std::string(3000, 'a') + "<B>b");
    FileHandle h = t.cb->open(t.cb->userData, "p.htm", 0);
    ASSERT_EQ(attachPage(t.c, 0, h), 1);
    EXPECT_EQ(t.c->source.sourceSize, 3004u);
    for (int i = 0; i < 2000; ++i) readChar(&t.c->source);
    rewindPage(t.c);
    EXPECT_EQ(parsePage(t.c), 1);
    EXPECT_EQ(t.host.contents(t.text), std::string(3000, 'a') + "b\n");
    t.cb->close(t.cb->userData, h);
}

TEST(ParseContext, FailuresOfSetUp) {
    // Either allocation failing leaves nothing allocated.
    for (int n : {1, 2}) {
        TestHost host;
        host.failAlloc = n;
        EXPECT_EQ(createContext(host.callbacks(), nullptr), nullptr);
        EXPECT_EQ(host.leftovers(), "");
    }
    // A file whose size cannot be taken is refused, and nothing is left
    // allocated.
    TestHost host;
    const HostCallbacks* cb = host.callbacks();
    host.setFile("p.htm", "x");
    FileHandle h = cb->open(cb->userData, "p.htm", 0);
    host.failSeek = host.seekCalls + 1;
    EXPECT_EQ(createContext(cb, h), nullptr);
    ParseContext* c = createContext(cb, h);
    ASSERT_NE(c, nullptr);
    host.failSeek = host.seekCalls + 1;
    EXPECT_EQ(attachPage(c, 0, h), 0);
    releaseContext(cb, c);
    c = createContext(cb, h);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->source.sourceSize, 1u);
    EXPECT_EQ(c->page.linkStart, -1);
    EXPECT_EQ(c->items.firstImageOffset, -1);
    EXPECT_EQ(c->text.trailingNewlines, 1);
    EXPECT_EQ(c->text.spaceState, 1);
    cb->close(cb->userData, h);
    releaseContext(cb, c);
    releaseContext(cb, nullptr);
    EXPECT_EQ(host.leftovers(), "");
}

}  // namespace
}  // namespace norvo::test
