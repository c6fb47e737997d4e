/*
 * Checks encodeExternalNames, which turns pages that stand for other documents into records of
 * length-prefixed names and writes link targets into the link stream. Site lays out the page and
 * link streams from a short description; Encoded runs the encoder over them and keeps the records
 * and the link stream as it stands afterwards. The tests find a link's entry through linkOffsets.
 * Site::build appends to its streams, so it must run once per Site, after pages is filled: Encoded
 * calls it itself, and the tests that damage or reuse the streams call it directly.
 */
#include "engine/assembly/external_names.h"

#include <gtest/gtest.h>

#include "tests/assembly/record_fixture.h"

namespace norvo {
namespace {

using test::hex;
using test::linkEntry;
using test::pageEntry;
using test::put;

// Pages, each with the links into it; the streams are laid out with every
// page's inbound chain in place.
struct Site {
    struct Page {
        // In the first test the pages with -2 give a name to the record, while those with 0 and -1
        // give none.
        int32_t textStart;
        std::string address;
        std::vector<std::string> fragments;  // one link each
    };
    std::vector<Page> pages;
    std::string pageStream, linkStream;
    std::vector<uint32_t> linkOffsets;  // in the order of pages and fragments

    void build() {
        // Offsets are worked out ahead because each entry stores where the next one starts: 40
        // fixed bytes plus the address, so after "norvo:A" at 0 the next page is at 47.
        std::vector<uint32_t> pageOffsets;
        uint32_t at = 0;
        for (const Page& p : pages) {
            pageOffsets.push_back(at);
            at += 40 + static_cast<uint32_t>(p.address.size());
        }
        for (size_t k = 0; k < pages.size(); ++k) {
            const Page& p = pages[k];
            // Taken before the loop below appends anything, so the stream's size is the offset of
            // this page's first link; -1 marks a page without links.
            const int32_t first = p.fragments.empty() ? -1 : static_cast<int32_t>(linkStream.size());
            for (size_t j = 0; j < p.fragments.size(); ++j) {
                linkOffsets.push_back(static_cast<uint32_t>(linkStream.size()));
                std::string e = linkEntry(10, 12, 0, 0, p.address, p.fragments[j]);
                // The entry is not yet appended, so the next link starts at the stream's size plus
                // this entry's; the last link of a page ends its chain with 0xFFFFFFFF.
                const uint32_t next = j + 1 < p.fragments.size()
                                          ? static_cast<uint32_t>(linkStream.size() + e.size())
                                          : 0xFFFFFFFF;
                put(e, 0, next, 4);
                linkStream += e;
            }
            pageStream += pageEntry(k + 1 < pages.size() ? static_cast<int32_t>(pageOffsets[k + 1]) : -1,
                                    p.textStart, p.address, first, static_cast<uint32_t>(p.fragments.size()));
        }
    }
};

struct Encoded {
    test::RecordFixture f;
    std::vector<std::string> records;
    std::string links;
    bool ok = false;
    explicit Encoded(Site& site) {
        site.build();
        FileHandle pages = f.input(site.pageStream), linkStream = f.input(site.linkStream);
        RecordWriter w = f.writer();
        ok = encodeExternalNames(f.cb, pages, linkStream, &w) == 1;
        records = f.records();
        // Read back only after the encoder has run, since it stores the targets in the link stream
        // itself.
        links = f.host.contents(linkStream);
    }
    uint32_t flags(uint32_t offset) const { return static_cast<uint8_t>(links[offset + 16]); }
    uint32_t le32(size_t at) const {
        uint32_t v = 0;
        // Goes from the highest byte down, so bytes 01 02 00 00 give 0x0201; the cast keeps bytes
        // above 0x7F from being sign-extended.
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(links[at + i]);
        return v;
    }
};

TEST(ExternalNames, DocumentNamesThenSharedAnchorNames) {
    Site site;
    site.pages = {{0, "c:\\site\\index.htm", {}},
                  {-2, "norvo:Manual", {"ch1", "", "Manual"}},
                  {-1, "http://host/x", {}},
                  {-2, "norvo:" + std::string(300, 'x'), {"ch1", "ch2"}},
                  {-2, "norvo:", {}}};
    Encoded run(site);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.records,
              (std::vector<std::string>{hex("0008 0000 0005") + hex("0110") /* 272 */ + hex("06") + "Manual" +
                                        hex("FF") + std::string(255, 'x') + hex("00") + hex("03") + "ch1" +
                                        hex("03") + "ch2"}));
    // A target is 0xFF000000, the anchor's name number counted from 1 shifted left by 10, and the
    // document's number counted from 0. "ch1" is the fourth name, so it gives 4 in both documents;
    // an empty fragment gives 0, and "Manual" reuses the document's own name as 1.
    const std::vector<uint32_t> expected = {0xFF000000 | 4 << 10 | 0, 0xFF000000 | 0,
                                            0xFF000000 | 1 << 10 | 0, 0xFF000000 | 4 << 10 | 1,
                                            0xFF000000 | 5 << 10 | 1};
    ASSERT_EQ(site.linkOffsets.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(run.le32(site.linkOffsets[k] + 12), expected[k]) << k;
        EXPECT_EQ(run.flags(site.linkOffsets[k]), 1u) << k;
    }
    // Counts records, not names: the five names share one record.
    EXPECT_EQ(run.f.job.externalNameCount, 1u);
}

TEST(ExternalNames, RecordsHoldAt4096BytesAndEarlierOnesAreSearched) {
    Site site;
    for (int k = 0; k < 20; ++k)
        site.pages.push_back({-2, "norvo:" + std::string(249, 'a') + char('A' + k), {}});
    // Name 2 lies in the first record, name 18 in the one being filled, "new" in neither.
    site.pages[0].fragments = {std::string(249, 'a') + 'B', std::string(249, 'a') + 'R', "new", "new"};
    Encoded run(site);
    ASSERT_TRUE(run.ok);
    ASSERT_EQ(run.records.size(), 2u);
    // 16 names take 16 * 251 = 4016 bytes (0x0FB0); a seventeenth would make 4267 and pass 4096.
    EXPECT_EQ(run.records[0].substr(0, 8), hex("0008 0000 0010 0FB0"));  // 16 names of 251 bytes
    // 4 * 251 bytes plus 4 for "new" with its length byte make 1008 (0x03F0); the repeated "new"
    // adds nothing.
    EXPECT_EQ(run.records[1].substr(0, 8), hex("0008 0000 0005 03F0"));  // 4 more and "new"
    const std::vector<uint32_t> anchors = {2, 18, 21, 21};
    for (size_t k = 0; k < anchors.size(); ++k)
        EXPECT_EQ(run.le32(site.linkOffsets[k] + 12), 0xFF000000 | anchors[k] << 10) << k;
}

TEST(ExternalNames, LinksBeyondTheFirst1024DocumentsStayUnresolved) {
    Site site;
    // Document numbers have the 10 bits below the anchor, so 1023 is the last that fits; 1024
    // would read as anchor 1 of document 0. The encoder still succeeds, and the fragment "x" of a
    // page past the limit adds no name.
    for (int k = 0; k < 1026; ++k) site.pages.push_back({-2, "norvo:d" + std::to_string(k), {}});
    site.pages[1023].fragments = {""};
    site.pages[1024].fragments = {"x"};
    site.pages[1025].fragments = {""};
    Encoded run(site);
    ASSERT_TRUE(run.ok);
    std::vector<std::string> names;
    for (const std::string& r : run.records) ASSERT_EQ(test::decodeExternalNameRecord(r, &names), "");
    ASSERT_EQ(names.size(), 1024u);
    EXPECT_EQ(names[1023], "d1023");
    EXPECT_EQ(run.le32(site.linkOffsets[0] + 12), 0xFF000000u | 1023);
    for (size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(run.le32(site.linkOffsets[k] + 12), 0u) << k;
        EXPECT_EQ(run.flags(site.linkOffsets[k]), 0u) << k;
    }
}

// Chains in the working files only lead forward; one that leads back can
// only come from a damaged file and must not be followed round.
TEST(ExternalNames, AChainLeadingBackFailsInsteadOfLooping) {
    {
        Site site;
        site.pages = {{-2, "norvo:A", {"x"}}, {0, "b.htm", {}}, {0, "c.htm", {}}};
        site.build();
        const uint32_t b = 40 + 7;
        // The entry of c starts at b + 40 + 5, after the five characters of "b.htm", and its first
        // four bytes hold the offset of the next page.
        put(site.pageStream, b + 40 + 5, b, 4);  // c leads back to b
        test::RecordFixture f;
        RecordWriter w = f.writer();
        EXPECT_FALSE(encodeExternalNames(f.cb, f.input(site.pageStream), f.input(site.linkStream), &w));
    }
    {
        Site site;
        site.pages = {{-2, "norvo:A", {"x", "y"}}};
        site.build();
        put(site.linkStream, site.linkOffsets[1], site.linkOffsets[0], 4);  // y leads back to x
        // Raised from 2, so that a walk bounded by the count would still go on from y and meet the
        // link back to x.
        put(site.pageStream, 12, 3, 4);                                     // three inbound links
        test::RecordFixture f;
        RecordWriter w = f.writer();
        EXPECT_FALSE(encodeExternalNames(f.cb, f.input(site.pageStream), f.input(site.linkStream), &w));
    }
}

TEST(ExternalNames, EveryHostFaultFailsCleanly) {
    Site site;
    for (int k = 0; k < 20; ++k)
        site.pages.push_back({k % 3 ? -2 : -1, "norvo:" + std::string(249, 'a') + char('A' + k), {}});
    // Mixes a fragment equal to the page's own name, a new one, an empty one and repeats, one of
    // them from another page.
    site.pages[1].fragments = {std::string(249, 'a') + 'B', "new", "", "new"};
    site.pages[19].fragments = {"new", "other"};
    site.build();
    FileHandle pages = nullptr, links = nullptr;
    // The first function opens the inputs afresh in the fixture it is given and the second encodes
    // from them, so the handles are shared through the captured variables.
    test::sweepEncoderFaults(
        [&](test::RecordFixture& f) {
            pages = f.input(site.pageStream);
            links = f.input(site.linkStream);
        },
        [&](test::RecordFixture& f) {
            RecordWriter w = f.writer();
            return encodeExternalNames(f.cb, pages, links, &w);
        });
}

}  // namespace
}  // namespace norvo
