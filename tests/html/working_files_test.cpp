/*
 * Checks the records the HTML parser keeps in temporary files, by their exact bytes, by reading
 * them back and by their behaviour when the host fails. A test opens a file through a TestHost,
 * appends records and uses the offset each append hands back as the key for later reads and
 * rewrites. Records are a fixed-size header with its strings or data directly behind, so a header
 * has to be read first: it holds the lengths that the string readers need. Item appends also go
 * through a ParseContext, whose running offset, counts and image offsets must stay in step with
 * the file.
 */
#include "engine/html/working_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::TestHost;

// Copies instead of casting, because packed entries put fields at odd offsets, such as 137 for the
// second image. Nothing checks the range, so at + 4 must not exceed the size.
uint32_t u32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

uint16_t u16At(const std::string& bytes, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

// A context with only what the item appends use.
struct ItemFixture {
    TestHost host;
    ParseContext ctx = {};
    // The three image offsets need -1 because the zeros from ctx = {} would be a real position,
    // that of the first entry in the stream.
    ItemFixture() {
        ctx.host = host.callbacks();
        ctx.items.itemStream = host.callbacks()->openTemp(host.callbacks()->userData);
        ctx.items.firstImageOffset = -1;
        ctx.items.lastImageOffset = -1;
        ctx.items.firstImageDataOffset = -1;
    }
    // The body runs before the members are destroyed, so host is still alive to close the stream
    // it opened.
    ~ItemFixture() { host.callbacks()->close(host.callbacks()->userData, ctx.items.itemStream); }
};

// Appends all four kinds of entry with differing values, so that a swapped field shows up in the
// byte checks.
TEST(ItemStream, EntriesFollowEachOtherAndTheContextTracksThem) {
    ItemFixture f;
    uint32_t ref1 = 0, ref2 = 0, data = 0;
    ASSERT_TRUE(appendRuleItem(&f.ctx, 5, 2, 1, 3, -50));
    ASSERT_TRUE(appendImageRefItem(&f.ctx, 9, 1, 2, "a.gif", 5, &ref1));
    ASSERT_TRUE(appendPageEndItem(&f.ctx, 12));
    ASSERT_TRUE(appendImageRefItem(&f.ctx, 20, 0, 0, "dir/b.bmp", 9, &ref2));
    ASSERT_TRUE(appendImageDataItem(&f.ctx, 7, 3, 0, "\x01\x02\x03", 3, &data));

    // Headers take 44 bytes, and rules and page ends carry nothing more. The entries therefore
    // start at 0, 44, 93 (44 + 44 + 5), 137 and 190 (137 + 44 + 9), and the stream ends at 237.
    EXPECT_EQ(ref1, 44u);
    EXPECT_EQ(ref2, 44u + 49 + 44);
    EXPECT_EQ(data, ref2 + 44 + 9);
    EXPECT_EQ(f.ctx.items.itemStreamOffset, data + 44 + 3);
    EXPECT_EQ(f.ctx.items.itemCount, 5u);
    // Only the two address entries count here. The image data appended last has its own offset and
    // must not move lastImageOffset away from ref2.
    EXPECT_EQ(f.ctx.items.imageRefCount, 2u);
    EXPECT_EQ(f.ctx.items.firstImageOffset, static_cast<int32_t>(ref1));
    EXPECT_EQ(f.ctx.items.lastImageOffset, static_cast<int32_t>(ref2));
    EXPECT_EQ(f.ctx.items.firstImageDataOffset, static_cast<int32_t>(data));

    // The bytes where the layout puts them.
    const std::string bytes = f.host.contents(f.ctx.items.itemStream);
    ASSERT_EQ(bytes.size(), f.ctx.items.itemStreamOffset);
    EXPECT_EQ(u32At(bytes, 0), 5u);
    EXPECT_EQ(u32At(bytes, 4), 1u);
    EXPECT_EQ(u32At(bytes, 12), 2u);
    EXPECT_EQ(u32At(bytes, 16), 1u);
    EXPECT_EQ(u32At(bytes, 20), 3u);
    EXPECT_EQ(static_cast<int32_t>(u32At(bytes, 24)), -50);
    EXPECT_EQ(u32At(bytes, ref1 + 4), 3u);
    // Image entries hold their byte count twice, at +8 and at +20. The second is 16 bits wide for
    // an address but 32 bits for image data.
    EXPECT_EQ(u32At(bytes, ref1 + 8), 5u);
    EXPECT_EQ(u32At(bytes, ref1 + 12), 1u);
    EXPECT_EQ(u32At(bytes, ref1 + 16), 2u);
    EXPECT_EQ(u16At(bytes, ref1 + 20), 5u);
    EXPECT_EQ(u32At(bytes, ref1 + 24), 0u);
    EXPECT_EQ(static_cast<int32_t>(u32At(bytes, ref1 + 40)), -1);
    EXPECT_EQ(bytes.substr(ref1 + 44, 5), "a.gif");
    // The page end starts right after the five address bytes, at ref1 + 44 + 5, with no terminator
    // or padding between.
    EXPECT_EQ(u32At(bytes, ref1 + 49 + 4), 2u);
    EXPECT_EQ(u32At(bytes, ref1 + 49), 12u);
    EXPECT_EQ(u32At(bytes, data + 8), 3u);
    EXPECT_EQ(u16At(bytes, data + 12), 7u);
    EXPECT_EQ(u16At(bytes, data + 14), 3u);
    EXPECT_EQ(u32At(bytes, data + 20), 3u);

    // A walk by entry lengths visits every entry and ends on a short read.
    const HostCallbacks* h = f.host.callbacks();
    ItemKind kinds[5];
    int n = 0;
    ItemHeader header;
    // The offsets run 0, 44, 93, 137, 190 and then 237, which is the file size, so the read there
    // fails and ends the loop. The assertion in the body keeps a wrong length from overrunning
    // kinds.
    for (uint32_t at = 0; readItem(h, f.ctx.items.itemStream, at, &header); at = nextItemOffset(at, header)) {
        ASSERT_LT(n, 5);
        kinds[n++] = header.kind;
    }
    ASSERT_EQ(n, 5);
    EXPECT_EQ(kinds[0], ItemKind::Rule);
    EXPECT_EQ(kinds[3], ItemKind::ImageRef);
    EXPECT_EQ(kinds[4], ItemKind::ImageData);

    // An in-place update changes that header only.
    ImageRefItem ref;
    // The whole header is read before one field changes, since the rewrite puts back all of it.
    ASSERT_TRUE(readItem(h, f.ctx.items.itemStream, ref2, &ref));
    ref.duplicateOf = static_cast<int32_t>(ref1);
    ASSERT_TRUE(rewriteItem(h, f.ctx.items.itemStream, ref2, ref));
    char address[kAddressCapacity];
    ASSERT_TRUE(readItem(h, f.ctx.items.itemStream, ref2, &ref));
    ASSERT_TRUE(readImageAddress(h, f.ctx.items.itemStream, ref2, ref, address));
    EXPECT_EQ(ref.duplicateOf, static_cast<int32_t>(ref1));
    EXPECT_STREQ(address, "dir/b.bmp");
    // An unchanged size shows that the rewrite appended nothing.
    EXPECT_EQ(f.host.contents(f.ctx.items.itemStream).size(), f.ctx.items.itemStreamOffset);
}

// The zeroed context has no item stream. The append still succeeds and counts the entry, but makes
// no seek or write and leaves the offset at 0.
TEST(ItemStream, WithoutAFileOnlyTheCountAdvances) {
    TestHost host;
    ParseContext ctx = {};
    ctx.host = host.callbacks();
    ASSERT_TRUE(appendPageEndItem(&ctx, 4));
    EXPECT_EQ(ctx.items.itemCount, 1u);
    EXPECT_EQ(ctx.items.itemStreamOffset, 0u);
    EXPECT_EQ(host.seekCalls + host.writeCalls, 0);
}

TEST(LinkAndPageStreams, RecordsRoundTripWithTheirStrings) {
    TestHost host;
    const HostCallbacks* h = host.callbacks();
    FileHandle links = h->openTemp(h->userData);
    FileHandle pages = h->openTemp(h->userData);

    LinkEntry link = {};
    link.nextInbound = -1;
    link.start = 3;
    link.end = 8;
    link.flags = kLinkGlobalBookmark;
    link.depth = 2;
    link.addressHash = 0x1234;
    link.fragmentHash = 0x5678;
    link.addressLength = 5;
    link.fragmentLength = 3;
    // Starts at 1 so that the expected offset 0 can only come from the append; pageAt starts at 9
    // for the same reason.
    uint32_t first = 1, second = 0;
    ASSERT_TRUE(appendLinkEntry(h, links, link, "a.htm", "Top", &first));
    link.fragmentLength = 0;
    ASSERT_TRUE(appendLinkEntry(h, links, link, "b.htm", nullptr, &second));
    EXPECT_EQ(first, 0u);
    // A link header is 32 bytes, followed by the address and then the fragment: 32 + 5 + 3 = 40.
    EXPECT_EQ(second, 40u);

    LinkEntry back;
    char text[kAddressCapacity];
    ASSERT_TRUE(readLinkEntry(h, links, first, &back));
    // Stops at 28 of the 32 bytes because link.fragmentLength was set to 0 after the first append,
    // while the stored record still has 3.
    EXPECT_EQ(std::memcmp(&back, &link, 28), 0);
    EXPECT_EQ(back.fragmentLength, 3u);
    ASSERT_TRUE(readLinkAddress(h, links, first, back, text));
    EXPECT_STREQ(text, "a.htm");
    ASSERT_TRUE(readLinkFragment(h, links, first, back, text));
    EXPECT_STREQ(text, "Top");
    ASSERT_TRUE(readLinkEntry(h, links, second, &back));
    ASSERT_TRUE(readLinkFragment(h, links, second, back, text));
    // The buffer held "Top" before, so a fragment of length 0 must still write a terminator.
    EXPECT_STREQ(text, "");

    // A page entry, an anchor after it, and a name longer than a buffer:
    // stored whole, read back cut to 2047 characters.
    PageEntry page = {};
    page.next = -1;
    page.textStart = kPageNotLoaded;
    page.addressLength = 6;
    page.depth = 1;
    uint32_t pageAt = 9, anchorAt = 0, longAt = 0;
    ASSERT_TRUE(appendPageEntry(h, pages, page, "/x.htm", &pageAt));
    const std::string longName(3000, 'n');
    AnchorEntry anchor = {17, 99, 0, 3};
    ASSERT_TRUE(appendAnchorEntry(h, pages, anchor, "sec", &anchorAt));
    anchor.nameLength = static_cast<uint16_t>(longName.size());
    ASSERT_TRUE(appendAnchorEntry(h, pages, anchor, longName.c_str(), &longAt));
    EXPECT_EQ(pageAt, 0u);
    // The page header takes 40 bytes and its address 6. The anchor behind it takes 12 + 3, which
    // puts the next one at 61.
    EXPECT_EQ(anchorAt, 46u);
    EXPECT_EQ(longAt, 61u);
    EXPECT_EQ(host.contents(pages).size(), 61u + 12 + 3000);

    PageEntry pageBack;
    ASSERT_TRUE(readPageEntry(h, pages, pageAt, &pageBack));
    pageBack.textStart = 40;
    ASSERT_TRUE(rewritePageEntry(h, pages, pageAt, pageBack));
    ASSERT_TRUE(readPageEntry(h, pages, pageAt, &pageBack));
    EXPECT_EQ(pageBack.textStart, 40);
    // The address lies behind the rewritten header and must survive the update.
    ASSERT_TRUE(readPageAddress(h, pages, pageAt, pageBack, text));
    EXPECT_STREQ(text, "/x.htm");
    AnchorEntry anchorBack;
    ASSERT_TRUE(readAnchorEntry(h, pages, anchorAt, &anchorBack));
    ASSERT_TRUE(readAnchorName(h, pages, anchorAt, anchorBack, text));
    EXPECT_STREQ(text, "sec");
    ASSERT_TRUE(readAnchorEntry(h, pages, longAt, &anchorBack));
    ASSERT_TRUE(readAnchorName(h, pages, longAt, anchorBack, text));
    EXPECT_EQ(std::string(text), longName.substr(0, 2047));

    h->close(h->userData, links);
    h->close(h->userData, pages);
}

// Each row breaks one operation on a file holding a single 40-byte link record, and the operation
// must return false.
TEST(WorkingFiles, AMissedSeekOrAShortTransferFailsTheOperation) {
    LinkEntry link = {};
    link.addressLength = 4;
    link.fragmentLength = 4;
    const struct {
        const char* name;
        // Points at the TestHost counter to set; null means that the failure comes from the disk
        // limit or the offset instead.
        int TestHost::*fault;
        uint32_t diskLimit;
        bool (*op)(const HostCallbacks*, FileHandle, LinkEntry*);
    } cases[] = {
        {"append, seek", &TestHost::failSeek, 0,
         [](const HostCallbacks* h, FileHandle f, LinkEntry* e) {
             uint32_t at = 0;
             return appendLinkEntry(h, f, *e, "addr", "frag", &at);
         }},
        {"append, header written, strings do not fit", nullptr, 70,
         [](const HostCallbacks* h, FileHandle f, LinkEntry* e) {
             uint32_t at = 0;
             return appendLinkEntry(h, f, *e, "addr", "frag", &at);
         }},
        {"read past the end", nullptr, 0,
         [](const HostCallbacks* h, FileHandle f, LinkEntry* e) { return readLinkEntry(h, f, 20, e); }},
        {"read, seek", &TestHost::failSeek, 0,
         [](const HostCallbacks* h, FileHandle f, LinkEntry* e) { return readLinkEntry(h, f, 0, e); }},
        {"string read", &TestHost::failRead, 0,
         [](const HostCallbacks* h, FileHandle f, LinkEntry* e) {
             char out[kAddressCapacity];
             const bool ok = readLinkAddress(h, f, 0, *e, out);
             // False only if the read failed and also left an empty string. The buffer starts
             // uninitialised, so the reader itself has to terminate it.
             return ok || out[0] != 0;
         }},
        {"rewrite, write", &TestHost::failWrite, 0,
         [](const HostCallbacks* h, FileHandle f, LinkEntry* e) { return rewriteLinkEntry(h, f, 0, *e); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host;
        const HostCallbacks* h = host.callbacks();
        FileHandle file = h->openTemp(h->userData);
        uint32_t at = 0;
        ASSERT_TRUE(appendLinkEntry(h, file, link, "addr", "frag", &at));
        // Comes after the preparing append, so that its host calls don't count, and before the
        // fault is set, which it would clear.
        host.resetFaultsAndCounters();
        if (c.fault != nullptr) host.*c.fault = 1;
        host.diskLimit = c.diskLimit;
        // A copy, because the reading rows may overwrite it and later rows need the lengths in
        // link.
        LinkEntry entry = link;
        EXPECT_EQ(c.op(h, file, &entry), 0);
        h->close(h->userData, file);
    }
}

}  // namespace
}  // namespace norvo
