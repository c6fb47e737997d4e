/*
 * Drives the page, anchor and link registry through an in-memory parse context and checks where
 * links end up pointing. Registry stands in for the HTML parser: a page's body registers anchors
 * and links between beginPage and completePageEntry, local links are then resolved, and outbound
 * links are attached to their target pages. resolveAllLinks runs after the pages are parsed and
 * settles the links between them. The state lives in a link stream and a page stream, which the
 * helpers read back to compare targets, depths and inbound chains. Other tests refuse memory or
 * fail host calls one by one and check that nothing stays allocated or open.
 */
#include "engine/html/link_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/html/anchor_index.h"
#include "engine/html/paths.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::TestHost;

// A context with only the registry's files, and page "parses" made of
// registry calls.
struct Registry {
    // Held by reference and used again in the destructor, so the TestHost must be declared before
    // the Registry and outlive it.
    TestHost& host;
    std::unique_ptr<ParseContext> ctx = std::make_unique<ParseContext>();
    // The result of openPageIndex is kept, not asserted, because the fault sweep makes it fail on
    // purpose and tests it itself.
    int indexed = 0;

    explicit Registry(TestHost& h) : host(h) {
        const HostCallbacks* cb = host.callbacks();
        ctx->host = cb;
        ctx->registry.linkStream = cb->openTemp(cb->userData);
        ctx->registry.pageStream = cb->openTemp(cb->userData);
        // Offset 0 is a real place, that of the first page entry, so "none" has to be -1.
        ctx->registry.currentPage = ctx->registry.lastPage = ctx->page.anchorRecord = ctx->page.anchorPos =
            -1;
        indexed = openPageIndex(ctx.get());
    }
    ~Registry() {
        // The index goes before the streams it was opened after. Tests that check for leftovers
        // let this destructor run first.
        closePageIndex(ctx.get());
        const HostCallbacks* cb = host.callbacks();
        cb->close(cb->userData, ctx->registry.linkStream);
        cb->close(cb->userData, ctx->registry.pageStream);
    }

    // Adds a page of depth 0 and gives the offset of its entry in the page stream, which is how
    // the other calls name a page.
    uint32_t addStart(const char* address) {
        uint32_t at = 0;
        EXPECT_TRUE(addPage(ctx.get(), 0, address, &at));
        return at;
    }

    // Registers what `body` adds as the page at offset, whose text begins at
    // textStart; 1 when every step succeeded.
    int parse(uint32_t page, uint32_t textStart, const std::function<void()>& body) {
        // The depth comes from the stored entry because links added by the body record it, and the
        // pages they lead to get one more.
        PageEntry p;
        if (!readPageEntry(ctx->host, ctx->registry.pageStream, page, &p)) return 0;
        ctx->page.pageDepth = p.depth;
        ctx->registry.pageTextStart = textStart;
        if (!beginPage(ctx.get(), page)) return 0;
        body();
        // The order matters: the entry is completed before local links look up this page's
        // anchors, and outbound links are attached last. A failed step stops the rest. What the
        // body's own calls returned is not seen here, so the helpers below assert it themselves.
        return completePageEntry(ctx.get()) && resolveLocalLinks(ctx.get()) &&
               registerOutboundLinks(ctx.get());
    }

    // The link covers one position, start to start + 1. A null address means the page being
    // parsed, a null fragment the start of the target page.
    void link(uint32_t start, const char* address, const char* fragment = nullptr) {
        EXPECT_TRUE(addLink(ctx.get(), start, start + 1, 0, address, fragment));
    }
    void anchor(uint32_t position, const char* name) { EXPECT_TRUE(addAnchor(ctx.get(), position, name)); }

    std::vector<LinkEntry> links() const {
        std::vector<LinkEntry> out;
        LinkEntry e;
        // Entries vary in size: each is followed by its address and fragment, so the next one is
        // found by adding both lengths. The walk ends at the first failed read, normally the end
        // of the stream, so callers check the count.
        for (uint32_t at = 0; readLinkEntry(ctx->host, ctx->registry.linkStream, at, &e);
             at += sizeof e + e.addressLength + e.fragmentLength)
            out.push_back(e);
        return out;
    }
    std::vector<std::pair<uint32_t, PageEntry>> pages() const {
        std::vector<std::pair<uint32_t, PageEntry>> out;
        PageEntry p;
        // Pages are followed by their next offsets, not by size, since anchor records lie between
        // page entries in the same stream. An empty registry starts at -1 and gives an empty list.
        for (int32_t at = ctx->registry.pageEntryCount > 0 ? 0 : -1;
             at != -1 && readPageEntry(ctx->host, ctx->registry.pageStream, static_cast<uint32_t>(at), &p);
             at = p.next)
            out.push_back({static_cast<uint32_t>(at), p});
        return out;
    }
    std::string address(uint32_t at, const PageEntry& p) const {
        char out[kAddressCapacity];
        EXPECT_TRUE(readPageAddress(ctx->host, ctx->registry.pageStream, at, p, out));
        return out;
    }
};

// Target of a link whose page was never parsed. Such a link still carries kLinkResolved after the
// final resolution.
constexpr uint32_t kUnresolved = 0xFFFFFFFFu;

// Two loaded pages and one that is not: local fragments, anchors matched
// without regard to case, links to another page's anchors, a missing
// anchor, a link back, and an unloaded target.
TEST(LinkRegistry, LinksResolveToAnchorsOrPageStarts) {
    TestHost host;
    Registry r(host);
    const uint32_t a = r.addStart("/s/a.htm");
    ASSERT_TRUE(r.parse(a, 0, [&] {
        r.anchor(3, "Top");
        r.link(10, "/s/a.htm", "TOP");   // 0: own address, resolved at once
        r.link(11, "/s/B.htm");          // 1
        r.link(12, "/s/b.htm", "sec");   // 2
        r.link(13, "/s/b.htm", "none");  // 3
        r.link(14, "/s/c.htm");          // 4
        r.link(15, nullptr, "top");      // 5: no address: this page
    }));
    const auto afterA = r.pages();
    // The entries are a, B and c: "/s/B.htm" and "/s/b.htm" fold to one page, which keeps the
    // spelling it was first linked by.
    ASSERT_EQ(afterA.size(), 3u);
    EXPECT_EQ(r.address(afterA[1].first, afterA[1].second), "/s/B.htm");  // as first linked
    // One more than the depth of the linking page, which is 0.
    EXPECT_EQ(afterA[1].second.depth, 1);
    EXPECT_EQ(afterA[1].second.inboundCount, 3u);
    EXPECT_EQ(afterA[0].second.inboundCount, 0u);  // local links never enter a chain
    EXPECT_EQ(afterA[0].second.anchorCount, 1u);
    EXPECT_EQ(afterA[0].second.textStart, 0);

    const uint32_t b = afterA[1].first;
    ASSERT_TRUE(r.parse(b, 50, [&] {
        r.anchor(55, "first");
        r.anchor(60, "SEC");
        r.link(70, "/S/A.HTM", "top");  // 6: back to the start page's anchor
    }));
    EXPECT_EQ(r.pages().size(), 3u);  // nothing new
    ASSERT_TRUE(resolveAllLinks(r.ctx.get()));

    const auto links = r.links();
    ASSERT_EQ(links.size(), 7u);
    // Link 0 finds "Top" at 3 and link 1 the text start of B, 50. Link 2 finds "SEC" at 60, while
    // link 3 names a missing anchor and falls back to 50. Link 4 leads to the page never parsed;
    // links 5 and 6 reach "Top" again, from the page itself and from B.
    const uint32_t expected[] = {3, 50, 60, 50, kUnresolved, 3, 3};
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].target, expected[i]) << "link " << i;
        EXPECT_EQ(links[i].flags & kLinkResolved, kLinkResolved) << "link " << i;
        EXPECT_EQ(links[i].depth, i < 6 ? 0 : 1) << "link " << i;
    }
    // The chain of B holds links 1, 2, 3 in registration order.
    EXPECT_NE(links[1].nextInbound, -1);
    // Link 3 was registered last for B, so its chain ends there.
    EXPECT_EQ(links[3].nextInbound, -1);
    // Page c is listed but was not parsed, so it does not count as loaded.
    EXPECT_EQ(r.ctx->registry.loadedPageCount, 2u);
}

TEST(LinkRegistry, APageTakesTheLeastDepthOfThePagesLinkingToIt) {
    TestHost host;
    Registry r(host);
    const uint32_t a = r.addStart("/a.htm");
    uint32_t deep = 0, shallow = 0;
    ASSERT_TRUE(addPage(r.ctx.get(), 3, "/deep.htm", &deep));
    ASSERT_TRUE(addPage(r.ctx.get(), 1, "/shallow.htm", &shallow));
    // The deeper page comes first, so "/x.htm" is created with depth 3 + 1 = 4. The link from the
    // page of depth 1 must then lower the existing entry to 2, not add a second one.
    ASSERT_TRUE(r.parse(deep, 0, [&] { r.link(0, "/x.htm"); }));
    ASSERT_TRUE(r.parse(shallow, 5, [&] { r.link(5, "/X.htm"); }));
    ASSERT_TRUE(r.parse(a, 9, [&] {}));
    const auto pages = r.pages();
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[3].second.depth, 2);
    EXPECT_EQ(pages[3].second.inboundCount, 2u);
}

TEST(LinkRegistry, PagesDeeperThan255RecordNoLinks) {
    TestHost host;
    Registry r(host);
    // addLink takes the depth straight from the context, so no page has to be begun. 255 is the
    // last depth accepted, and the refused link must leave no entry behind.
    r.ctx->page.pageDepth = 255;
    EXPECT_TRUE(addLink(r.ctx.get(), 0, 1, 0, "/a", nullptr));
    r.ctx->page.pageDepth = 256;
    EXPECT_FALSE(addLink(r.ctx.get(), 0, 1, 0, "/a", nullptr));
    EXPECT_EQ(r.links().size(), 1u);
}

TEST(LinkRegistry, ExternalDocumentsAreCountedAndNotResolvedHere) {
    TestHost host;
    Registry r(host);
    const uint32_t a = r.addStart("/a.htm");
    ASSERT_TRUE(r.parse(a, 0, [&] { r.link(0, "norvo:other.pdb", "x"); }));
    ASSERT_TRUE(resolveAllLinks(r.ctx.get()));
    EXPECT_EQ(r.ctx->registry.externalDocCount, 1u);
    // The document gets an entry in the page list like any page, with a marker in place of a text
    // start.
    EXPECT_EQ(r.pages()[1].second.textStart, kPageExternalDocument);
    EXPECT_EQ(r.links()[0].flags & kLinkResolved, 0);
}

// Two names of one length with the same hash: pseudo-random names until
// two meet (about 2^16 of them by the birthday bound).
std::pair<std::string, std::string> collidingNames() {
    // Maps each hash to the first name that gave it.
    std::unordered_map<uint32_t, std::string> seen;
    // The fixed seed makes every call return the same pair, so runs are repeatable.
    uint64_t state = 1;
    for (;;) {
        std::string name(8, 'a');
        for (char& c : name) {
            // A linear congruential step modulo 2^64; the unsigned wraparound is intended. The
            // letter is taken from the high bits because the low bits of such a generator repeat
            // with short periods.
            state = state * 6364136223846793005u + 1442695040888963407u;
            c = static_cast<char>('a' + (state >> 33) % 26);
        }
        const auto [it, inserted] = seen.emplace(addressHash(name.c_str()), name);
        // A name generated twice also meets its own hash, so the names must differ. All have eight
        // letters, so comparing lengths cannot tell the pair apart either.
        if (!inserted && it->second != name) return {it->second, name};
    }
}

std::string upperCase(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return s;
}

// A page with `count` anchors "n0", "n1", ... at 1000 + i, then, beyond the
// table, a repeated "n10", "dup" twice, and two names of one hash; and a
// page linking to them. Returns the page offsets.
struct ManyAnchors {
    uint32_t a = 0, b = 0;
};

bool parseManyAnchors(Registry& r, uint32_t count, const std::pair<std::string, std::string>& same,
                      ManyAnchors* out) {
    out->a = r.addStart("/a.htm");
    int ok = r.parse(out->a, 0, [&] {
        for (uint32_t i = 0; i < count; ++i)
            r.anchor(1000 + i, std::string("n").append(std::to_string(i)).c_str());
        // Repeats come later in the stream than the first "n10" at 1010, so a lookup returning
        // 7000 or 7002 would have taken the wrong one. The colliding pair is stored second name
        // first, to show that order does not decide between different names.
        r.anchor(7000, "n10");
        r.anchor(7001, "dup");
        r.anchor(7002, "DUP");
        r.anchor(7003, same.second.c_str());
        r.anchor(7004, same.first.c_str());
        r.link(7100, nullptr, "n4321");  // resolved right after the parse
    });
    // Added directly with depth 1, since page a has no link to it. It is parsed only if everything
    // before succeeded.
    ok = ok && addPage(r.ctx.get(), 1, "/b.htm", &out->b);
    return ok && r.parse(out->b, 9000, [&] {
        r.link(9000, "/a.htm", "N4499");
        r.link(9001, "/a.htm", "n10");
        // With 5000 anchors the names end at "n4999", so this one is missing and leads to the
        // start of page a, which is 0.
        r.link(9002, "/a.htm", "n5000");
        r.link(9003, "/a.htm", "Dup");
        r.link(9004, "/a.htm", upperCase(same.first).c_str());
        r.link(9005, "/a.htm", same.second.c_str());
        r.link(9006, "/a.htm", "n3999");  // the table's last
    });
}

void expectManyAnchorTargets(const std::vector<LinkEntry>& links) {
    ASSERT_EQ(links.size(), 8u);
    // In link order: "n4321" from page a itself, "n4499" in folded case, the first "n10", the page
    // start for the missing "n5000", the first "dup", the two colliding names at 7004 and 7003,
    // and "n3999" from the table.
    const uint32_t expected[] = {1000 + 4321, 1000 + 4499, 1010, 0, 7001, 7004, 7003, 1000 + 3999};
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].target, expected[i]) << "link " << i;
        EXPECT_EQ(links[i].flags & kLinkResolved, kLinkResolved) << "link " << i;
    }
}

// Anchors beyond the table are found as a scan in stream order finds them
// (first of a name, names folded, equal hashes told apart), through the
// index or, when the host has no room for it or for the table, by the scan.
TEST(LinkRegistry, AnchorsBeyondTheTableAreFoundInStreamOrder) {
    const auto same = collidingNames();
    enum Room { All, NoTable, NoIndexBlock, NoIndexFile };
    for (Room room : {All, NoTable, NoIndexBlock, NoIndexFile}) {
        SCOPED_TRACE(room == All            ? "index"
                     : room == NoTable      ? "no memory for the table"
                     : room == NoIndexBlock ? "no memory for the index"
                                            : "no working file for the index");
        TestHost host;
        {
            // The inner scope destroys the registry before the host is asked for leftovers.
            Registry r(host);
            // The refusals are set after the constructor, so the page index already has its block
            // and the streams are open.
            if (room == NoTable) host.refuseAlloc = [](uint32_t size) { return size < 64000; };
            if (room == NoIndexBlock)
                host.refuseAlloc = [](uint32_t size) { return size == kAnchorIndexBlock; };
            if (room == NoIndexFile) host.failOpenTemp = host.openTempCalls + 1;  // the first page's index
            ManyAnchors pages;
            ASSERT_TRUE(parseManyAnchors(r, 5000, same, &pages));
            ASSERT_TRUE(resolveAllLinks(r.ctx.get()));
            expectManyAnchorTargets(r.links());
            EXPECT_EQ(host.liveBlocks(), 1);  // the page index alone
            EXPECT_EQ(host.tempFiles(), 2);   // the registry's streams alone
        }
        EXPECT_EQ(host.leftovers(), "");
    }
}

// Every host call of the final resolution of a page with anchors beyond the
// table failing in turn: a refused block or working file changes nothing,
// any other failure fails the resolution, and nothing is left open.
TEST(LinkRegistry, EveryHostFailureOfTheResolutionBeyondTheTableFailsCleanly) {
    const auto same = collidingNames();
    // Running totals of the host's calls. Their values before and after the resolution bound the
    // call numbers to fail.
    struct Calls {
        int alloc, openTemp, seek, read, write;
    };
    auto callsOf = [](const TestHost& h) {
        return Calls{h.allocCalls, h.openTempCalls, h.seekCalls, h.readCalls, h.writeCalls};
    };
    auto targetsOf = [](const Registry& r) {
        std::vector<uint32_t> out;
        for (const LinkEntry& e : r.links()) out.push_back(e.target);
        return out;
    };
    Calls before{}, after{};
    std::vector<uint32_t> targets;
    {
        TestHost clean;
        Registry r(clean);
        ManyAnchors pages;
        // With 4100 anchors "n4321" and "n4499" do not exist either. That does not matter here, as
        // the targets are compared with this undisturbed run and not with fixed numbers.
        ASSERT_TRUE(parseManyAnchors(r, 4100, same, &pages));
        before = callsOf(clean);
        ASSERT_TRUE(resolveAllLinks(r.ctx.get()));
        after = callsOf(clean);
        targets = targetsOf(r);
    }
    // Pairs the member that sets a fault with the counter for the same call, so one loop serves
    // all kinds. A refusal is a failure the resolution must survive.
    struct Kind {
        const char* name;
        int TestHost::*fault;
        int Calls::*calls;
        bool refusal;
    };
    for (const Kind& k : {Kind{"alloc", &TestHost::failAlloc, &Calls::alloc, true},
                          Kind{"openTemp", &TestHost::failOpenTemp, &Calls::openTemp, true},
                          Kind{"seek", &TestHost::failSeek, &Calls::seek, false},
                          Kind{"read", &TestHost::failRead, &Calls::read, false},
                          Kind{"write", &TestHost::failWrite, &Calls::write, false}}) {
        // Without a call of this kind during the resolution the loop below would be empty and the
        // test would pass unseen.
        ASSERT_GT(after.*k.calls, before.*k.calls) << k.name;
        // Each round repeats the same steps on a new host, so the call numbers match the
        // undisturbed run. If the counter went from 10 to 13, calls 11, 12 and 13 are failed in
        // turn.
        for (int n = before.*k.calls + 1; n <= after.*k.calls; ++n) {
            SCOPED_TRACE(std::string(k.name) + " call " + std::to_string(n));
            TestHost host;
            {
                Registry r(host);
                ManyAnchors pages;
                ASSERT_TRUE(parseManyAnchors(r, 4100, same, &pages));
                host.*k.fault = n;
                EXPECT_EQ(resolveAllLinks(r.ctx.get()), k.refusal);
                // Cleared before the links are read back through the same host.
                host.*k.fault = 0;
                if (k.refusal) {
                    // Without its block or working file the lookup takes a slower path, which must
                    // give the same targets.
                    EXPECT_EQ(targetsOf(r), targets);
                }
                EXPECT_EQ(host.liveBlocks(), 1);
            }
            EXPECT_EQ(host.leftovers(), "");
        }
    }
}

TEST(LinkRegistry, AnchorsWithEqualHashesAreToldApartByName) {
    const auto [first, second] = collidingNames();
    ASSERT_NE(first, second);
    ASSERT_EQ(addressHash(first.c_str()), addressHash(second.c_str()));
    TestHost host;
    Registry r(host);
    const uint32_t a = r.addStart("/a.htm");
    std::string upper = second;
    // The subtraction is valid only for a to z, and collidingNames makes names of nothing else.
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    ASSERT_TRUE(r.parse(a, 0, [&] {
        r.anchor(5, first.c_str());
        r.anchor(7, second.c_str());
        r.anchor(9, second.c_str());  // a repeated name: the first one wins
        r.link(20, "/a.htm", upper.c_str());
        r.link(21, "/a.htm", first.c_str());
    }));
    const auto links = r.links();
    // The anchor at 5 has the same hash and comes first, so a lookup by hash alone would give 5.
    // These are local links, resolved within parse, so no final resolution is needed.
    EXPECT_EQ(links[0].target, 7u);
    EXPECT_EQ(links[1].target, 5u);
}

TEST(LinkRegistry, AFramesetLeadsToItsInnermostFirstFrame) {
    TestHost host;
    Registry r(host);
    const uint32_t outer = r.addStart("/outer.htm");
    uint32_t inner = 0, leaf = 0, other = 0;
    ASSERT_TRUE(r.parse(outer, 0, [&] {
        // Frames are added while their frameset is being parsed, so their entries precede its
        // first anchor and do not split the anchor run.
        ASSERT_TRUE(addPage(r.ctx.get(), 0, "/inner.htm", &inner));
        ASSERT_TRUE(addPage(r.ctx.get(), 0, "/other.htm", &other));
        ASSERT_TRUE(setFirstFrame(r.ctx.get(), outer, inner));
        r.anchor(0, "a");  // after the frames' entries: still read back as the page's run
        r.link(0, "/outer.htm");
    }));
    ASSERT_TRUE(r.parse(inner, 0, [&] {
        ASSERT_TRUE(addPage(r.ctx.get(), 0, "/leaf.htm", &leaf));
        ASSERT_TRUE(setFirstFrame(r.ctx.get(), inner, leaf));
    }));
    ASSERT_TRUE(r.parse(leaf, 40, [&] {}));
    ASSERT_TRUE(r.parse(other, 80, [&] { r.link(80, "/outer.htm", "a"); }));
    ASSERT_TRUE(resolveAllLinks(r.ctx.get()));
    // outer leads to inner and inner to leaf, whose text starts at 40, so the frameset's own start
    // of 0 is replaced by 40.
    EXPECT_EQ(r.pages()[0].second.textStart, 40);
    EXPECT_EQ(r.links()[1].target, 0u);  // the anchor keeps its own position
    // The list order is outer, inner, other, leaf. The anchor was written right after the entry of
    // other: 40 bytes of entry, then the 10 characters of "/other.htm" without a terminator. This
    // 40 has nothing to do with the text position 40.
    EXPECT_EQ(r.pages()[0].second.firstAnchor, static_cast<int32_t>(r.pages()[2].first + 40 + 10));
}

TEST(LinkRegistry, AnAnchorSeparatedFromItsPagesRunIsDropped) {
    TestHost host;
    Registry r(host);
    const uint32_t a = r.addStart("/a.htm");
    ASSERT_TRUE(r.parse(a, 0, [&] {
        r.anchor(1, "one");
        uint32_t frame = 0;
        // The new page entry lands in the page stream after "one". A page's anchors must lie next
        // to each other there, so "two" is refused and links to it fall back to the page start.
        ASSERT_TRUE(addPage(r.ctx.get(), 0, "/f.htm", &frame));
        EXPECT_FALSE(addAnchor(r.ctx.get(), 2, "two"));
        r.link(3, "/a.htm", "two");
        r.link(4, "/a.htm", "one");
    }));
    const auto links = r.links();
    EXPECT_EQ(links[0].target, 0u);
    EXPECT_EQ(links[1].target, 1u);
}

TEST(LinkRegistry, PagesBeyondTheTableAreNotFoundByLaterLinks) {
    TestHost host;
    Registry r(host);
    const uint32_t a = r.addStart("/p0");
    // Together with "/p0" this makes 8001 entries, one more than later links can find.
    for (int i = 1; i <= 8000; ++i) {
        uint32_t at = 0;
        ASSERT_TRUE(addPage(r.ctx.get(), 1, ("/p" + std::to_string(i)).c_str(), &at));
    }
    ASSERT_TRUE(r.parse(a, 0, [&] {
        r.link(0, "/p7999");  // the table's last entry
        r.link(1, "/p8000");  // the 8001st entry: not in the table
        r.link(2, "/new");
    }));
    const auto pages = r.pages();
    // The 8001 pages, a second "/p8000" because the link could not find the first, and "/new".
    ASSERT_EQ(pages.size(), 8003u);
    EXPECT_EQ(r.address(pages[8001].first, pages[8001].second), "/p8000");
    EXPECT_EQ(r.address(pages[8002].first, pages[8002].second), "/new");
    EXPECT_EQ(pages[7999].second.inboundCount, 1u);
    EXPECT_EQ(pages[8000].second.inboundCount, 0u);
    EXPECT_EQ(pages[8001].second.inboundCount, 0u);  // listed, link left unattached
    EXPECT_EQ(pages[8002].second.inboundCount, 0u);
}

TEST(LinkRegistry, EveryHostFailureFailsCleanly) {
    auto scenario = [](TestHost& host, bool check) {
        Registry r(host);
        uint32_t a = 0;
        // Failures are expected here, so results are gathered in place of being asserted, and the
        // first failure skips the later registrations.
        int body = 1;  // what the page bodies' registrations gave
        int ok = r.indexed && addPage(r.ctx.get(), 0, "/a.htm", &a);
        ok = ok && r.parse(a, 0, [&] {
            body = body && addAnchor(r.ctx.get(), 1, "x");
            body = body && addLink(r.ctx.get(), 2, 3, 0, "/a.htm", "x");
            body = body && addLink(r.ctx.get(), 4, 5, 0, "/b.htm", "y");
            body = body && addLink(r.ctx.get(), 6, 7, 0, "/b.htm", nullptr);
        });
        // The start page is at offset 0, so a last page above 0 shows that the link added
        // "/b.htm", which is parsed next.
        ok = ok && body && r.ctx->registry.lastPage > 0;
        ok = ok && r.parse(static_cast<uint32_t>(r.ctx->registry.lastPage), 10, [&] {
            body = body && addAnchor(r.ctx.get(), 12, "y");
            // Moves the anchor just added from 12 to 13; the link to "y" must then lead to 13.
            body =
                body && setAnchorPosition(r.ctx.get(), static_cast<uint32_t>(r.ctx->page.anchorRecord), 13);
        });
        ok = ok && body && resolveAllLinks(r.ctx.get());
        if (ok && check) {
            const auto links = r.links();
            EXPECT_EQ(links[1].target, 13u);
            EXPECT_EQ(links[2].target, 10u);
        }
        return ok;
    };
    // Reading the links back makes further host calls. The run that serves as the sweep's measure
    // therefore skips the checks, as the failing runs do.
    TestHost checked, clean;
    ASSERT_TRUE(scenario(checked, true));
    ASSERT_TRUE(scenario(clean, false));
    test::sweepFaults(clean, {test::kAllocFault, test::kSeekFault, test::kReadFault, test::kWriteFault},
                      [&](TestHost& host, const test::FaultKind& kind, int) {
                          const int ok = scenario(host, false);
                          // Only an anchor table may go without memory (and
                          // then the results are the same).
                          if (kind.fault != &TestHost::failAlloc) {
                              EXPECT_FALSE(ok);
                          }
                          // The scenario's registry is gone by now, so not even the page index may
                          // remain.
                          EXPECT_EQ(host.liveBlocks(), 0);
                      });
}

}  // namespace
}  // namespace norvo

namespace norvo {
namespace {

// The files a run of page registrations leaves, with the index held from
// after the start page on (and settled before the final resolution) or not.
std::pair<std::string, std::string> registrationFiles(bool held, uint32_t links) {
    TestHost host;
    Registry r(host);
    const uint32_t start = r.addStart("/s/index.htm");
    if (held) {
        EXPECT_TRUE(holdPageIndex(r.ctx.get()));
    }
    // Like Registry::parse, but the page entry is read through the context and not directly from
    // the page stream, which serves runs with and without a held index alike.
    auto parse = [&](uint32_t page, uint32_t textStart, const std::function<void()>& body) {
        PageEntry p;
        EXPECT_TRUE(readListedPage(r.ctx.get(), page, &p));
        r.ctx->page.pageDepth = p.depth;
        r.ctx->registry.pageTextStart = textStart;
        EXPECT_TRUE(beginPage(r.ctx.get(), page));
        body();
        EXPECT_TRUE(completePageEntry(r.ctx.get()) && resolveLocalLinks(r.ctx.get()) &&
                    registerOutboundLinks(r.ctx.get()));
    };
    parse(start, 0, [&] {
        r.anchor(1, "top");
        for (uint32_t i = 0; i < links; ++i) {
            // Links go round seven pages, and every third one has a fragment. Even 20 links give
            // each page one with a fragment, since 0, 3, 6, ... 18 leave all seven remainders.
            const std::string target = "/s/p" + std::to_string(i % 7) + ".htm";
            r.link(2 + i, target.c_str(), i % 3 == 0 ? "a" : nullptr);
        }
    });
    for (uint32_t n = 0; n < 7; ++n) {
        int32_t at = kNoOffset;
        PageEntry p;
        const std::string address = "/s/p" + std::to_string(n) + ".htm";
        EXPECT_TRUE(lookupPage(r.ctx.get(), address.c_str(), &at, &p));
        EXPECT_NE(at, kNoOffset);
        // The start page's last link is at 70001 in the larger run, so these text starts stay
        // above all its positions.
        parse(static_cast<uint32_t>(at), 100000 + 10 * n, [&] {
            r.anchor(100000 + 10 * n, "A");
            r.link(100001 + 10 * n, "/s/index.htm", "top");
            r.link(100002 + 10 * n, "/s/p0.htm", "a");
            // Never parsed: the first of the seven pages creates its entry and the other six add
            // to its chain.
            r.link(100003 + 10 * n, "/s/new.htm");
        });
    }
    if (held) {
        // Must come before the final resolution, which both runs then do in the same way.
        EXPECT_TRUE(settlePageIndex(r.ctx.get()));
    }
    EXPECT_TRUE(resolveAllLinks(r.ctx.get()));
    // The contents are copied out before the registry's destructor closes the streams.
    return {host.contents(r.ctx->registry.linkStream), host.contents(r.ctx->registry.pageStream)};
}

// Held, the index leaves the files as the file-by-file operations do, also
// when the links' chain updates outgrow what it holds at once.
TEST(LinkRegistry, AHeldIndexSettlesToTheSameFiles) {
    for (uint32_t links : {20u, 70000u}) {
        SCOPED_TRACE(links);
        const auto plain = registrationFiles(false, links);
        const auto held = registrationFiles(true, links);
        // Compared as a plain condition, so a failure prints the message and not the bytes of both
        // files.
        EXPECT_TRUE(plain.first == held.first) << "LinkStream differs";
        EXPECT_TRUE(plain.second == held.second) << "PageStream differs";
    }
}

}  // namespace
}  // namespace norvo
