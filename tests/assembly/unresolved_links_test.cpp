/*
 * Checks what addUnresolvedSection appends behind the converted pages for linked pages that were
 * not loaded, and how nextUnloadedPage finds them. Section writes a page list into a temporary
 * stream of a TestHost and attaches it, with empty text, style and item streams, to a
 * ParseContext. The tests then compare the bytes left in those streams and the textStart patched
 * into the page entries. A textStart of -1 marks an unloaded page here, while -2 entries are left
 * alone.
 */
#include "engine/assembly/unresolved_links.h"

#include <gtest/gtest.h>

#include "engine/html/style_stack.h"
#include "engine/html/working_files.h"
#include "tests/assembly/record_fixture.h"

namespace norvo {
namespace {

using test::pageEndItem;
using test::pageEntry;
using test::put;

const char* const kNote =
    "Note: The hyperlink does not resolve to any location in this document either because the depth of the "
    "link was greater than the maximum specified for conversion or because the hyperlink in the source "
    "document was broken.";

// A context after its pages were parsed: textPos at 100, and a page list
// of given textStarts and addresses.
struct Section {
    test::TestHost host;
    const HostCallbacks* cb = host.callbacks();
    ParseContext* c = nullptr;
    std::vector<uint32_t> offsets;
    FileHandle text = nullptr, styles = nullptr, pages = nullptr, items = nullptr;

    // Call once per Section, since offsets only grows. After a false return the destructor still
    // closes the streams opened here.
    bool setUp(const std::vector<std::pair<int32_t, std::string>>& list) {
        std::string stream;
        for (size_t k = 0; k < list.size(); ++k) {
            offsets.push_back(static_cast<uint32_t>(stream.size()));
            stream += pageEntry(-1, list[k].first, list[k].second);
        }
        // The first four bytes of an entry hold the offset of the next one, known only once the
        // entries are laid out; the last entry keeps the -1 given to pageEntry.
        for (size_t k = 0; k + 1 < list.size(); ++k) put(stream, offsets[k], offsets[k + 1], 4);
        text = cb->openTemp(cb->userData);
        styles = cb->openTemp(cb->userData);
        items = cb->openTemp(cb->userData);
        pages = cb->openTemp(cb->userData);
        if (!stream.empty())
            cb->write(cb->userData, pages, static_cast<uint32_t>(stream.size()), stream.data());
        c = createContext(cb, nullptr);
        if (c == nullptr) return false;
        c->text.textStream = text;
        c->text.styleStream = styles;
        c->registry.pageStream = pages;
        c->items.itemStream = items;
        c->registry.pageEntryCount = static_cast<uint32_t>(list.size());
        c->text.textPos = 100;  // the pages before, not stored here
        return true;
    }
    // Reads the stream afresh, so it sees what the engine patched in. The field lies 24 bytes into
    // the entry; memcpy makes no demand on alignment.
    int32_t textStart(size_t k) const {
        const std::string s = host.contents(pages);
        int32_t v;
        std::memcpy(&v, s.data() + offsets[k] + 24, 4);
        return v;
    }
    // Nulls what it frees, so a test may call it early to look at leftovers and the destructor's
    // second call does nothing.
    void release() {
        if (c != nullptr) releaseContext(cb, c);
        c = nullptr;
        for (FileHandle h : {text, styles, pages, items})
            if (h != nullptr) cb->close(cb->userData, h);
        text = styles = pages = items = nullptr;
    }
    ~Section() { release(); }
};

StyleRecord heading() {
    StyleRecord s = defaultStyle();
    s.size = 7;
    s.heading = 1;
    return s;
}

TEST(UnresolvedLinks, WithoutTheListEveryUnloadedPageLeadsToTheNote) {
    Section s;
    ASSERT_TRUE(s.setUp({{0, "c:\\index.htm"},
                         {-1, "c:\\deep.htm"},
                         {-2, "norvo:Other"},
                         {-1, "mailto:a@b"},
                         {-1, "http://elsewhere/"}}));
    // With 0 the section is one shared note, so pages 1, 3 and 4 all get its start, 100, whatever
    // their address scheme.
    ASSERT_TRUE(addUnresolvedSection(s.c, 0));
    const std::string note = std::string(kNote);
    EXPECT_EQ(s.host.contents(s.text), note + "\n\n");
    EXPECT_EQ(s.c->text.textPos, 100 + note.size() + 2);
    for (size_t k : {1, 3, 4}) EXPECT_EQ(s.textStart(k), 100) << k;
    EXPECT_EQ(s.textStart(0), 0);
    EXPECT_EQ(s.textStart(2), -2);
    EXPECT_EQ(s.host.contents(s.items), pageEndItem(static_cast<uint32_t>(100 + note.size() + 2)));
}

TEST(UnresolvedLinks, TheListHasAHeadingAndOneParagraphPerPageInListOrder) {
    Section s;
    ASSERT_TRUE(s.setUp({{0, "c:\\index.htm"}, {-1, "c:\\a.htm"}, {-1, "http://x/b"}}));
    ASSERT_TRUE(addUnresolvedSection(s.c, 1));
    EXPECT_EQ(s.host.contents(s.text), "Unresolved Links\n\nc:\\a.htm\n\nhttp://x/b\n\n");
    // The heading takes 16 + 2 bytes from 100, so the first address starts at 118; it takes 8 + 2,
    // so the second starts at 128, and its 10 + 2 bytes end the section at 140.
    EXPECT_EQ(s.textStart(1), 118);
    EXPECT_EQ(s.textStart(2), 128);
    const uint32_t end = 140;
    EXPECT_EQ(s.host.contents(s.items), pageEndItem(end));
    // The heading style ends where the first address starts; the second paragraph has the same
    // style and adds no entry at 128.
    EXPECT_EQ(s.host.contents(s.styles), test::styleEntry(100, heading()) +
                                             test::styleEntry(118, defaultStyle()) +
                                             test::styleEntry(end, defaultStyle()));
}

TEST(UnresolvedLinks, NoSectionWhenEveryLinkedPageWasLoaded) {
    Section s;
    ASSERT_TRUE(s.setUp({{0, "c:\\index.htm"}, {40, "c:\\b.htm"}, {-2, "norvo:Doc"}}));
    for (int list : {0, 1}) {
        ASSERT_TRUE(addUnresolvedSection(s.c, list));
        EXPECT_EQ(s.c->text.textPos, 100u);
        EXPECT_EQ(s.host.contents(s.text), "");
        EXPECT_EQ(s.host.contents(s.items), "");
        EXPECT_EQ(s.host.contents(s.styles), "");
    }
}

TEST(UnresolvedLinks, NextUnloadedPageWalksTheListFromTheCursor) {
    Section s;
    ASSERT_TRUE(s.setUp({{-1, "one"}, {7, "two"}, {-1, "three"}}));
    char address[kAddressCapacity];
    // kNoCursor starts the walk at the first entry and also comes back at the end, so a caller's
    // loop must stop on the return value 0, not on the cursor.
    int32_t cursor = kNoCursor;
    ASSERT_EQ(nextUnloadedPage(s.c, address, &cursor), 1);
    EXPECT_EQ(cursor, static_cast<int32_t>(s.offsets[0]));
    EXPECT_STREQ(address, "one");
    ASSERT_EQ(nextUnloadedPage(s.c, address, &cursor), 1);
    EXPECT_EQ(cursor, static_cast<int32_t>(s.offsets[2]));
    EXPECT_STREQ(address, "three");
    EXPECT_EQ(nextUnloadedPage(s.c, address, &cursor), 0);
    EXPECT_EQ(cursor, kNoCursor);
}

TEST(UnresolvedLinks, APageListLeadingBackFailsInsteadOfLooping) {
    Section s;
    ASSERT_TRUE(s.setUp({{0, "a"}, {-1, "b"}}));
    s.cb->seek(s.cb->userData, s.pages, static_cast<int32_t>(s.offsets[1]), 0);
    // Entry 1 now names offset 0 as its successor, which closes the cycle 0, 1, 0.
    const int32_t back = 0;
    s.cb->write(s.cb->userData, s.pages, 4, &back);
    EXPECT_FALSE(addUnresolvedSection(s.c, 1));
}

TEST(UnresolvedLinks, EveryHostFaultFailsCleanly) {
    for (int list : {0, 1}) {
        SCOPED_TRACE(list);
        const std::vector<std::pair<int32_t, std::string>> pages = {{0, "a"}, {-1, "b"}, {-1, "c"}};
        test::TestHost counts;
        {
            Section s;
            ASSERT_TRUE(s.setUp(pages));
            // Setup calls are left out of the counts, so n = 1 below fails the first such call
            // made by addUnresolvedSection itself.
            s.host.resetFaultsAndCounters();
            ASSERT_TRUE(addUnresolvedSection(s.c, list));
            for (const test::FaultKind& k : {test::kSeekFault, test::kReadFault, test::kWriteFault})
                counts.*k.calls = s.host.*k.calls;
        }
        for (const test::FaultKind& k : {test::kSeekFault, test::kReadFault, test::kWriteFault}) {
            for (int n = 1; n <= counts.*k.calls; ++n) {
                SCOPED_TRACE(std::string(k.name) + " " + std::to_string(n));
                Section s;
                ASSERT_TRUE(s.setUp(pages));
                s.host.resetFaultsAndCounters();
                s.host.*k.fault = n;
                EXPECT_FALSE(addUnresolvedSection(s.c, list));
                // The section's own context and streams would count as leftovers, so they must go
                // first.
                s.release();
                EXPECT_EQ(s.host.leftovers(), "");
            }
        }
    }
}

}  // namespace
}  // namespace norvo
