// The encoders that read the link working file: links and bookmarks.
#include "engine/assembly/link_records.h"

#include <gtest/gtest.h>

#include "engine/assembly/bookmark_records.h"
#include "tests/assembly/record_fixture.h"

namespace norvo {
namespace {

using test::hex;
using test::linkEntry;

// Bits of a link entry's flags. Both encoders ask for kResolved; kGlobal or kDocument makes the
// entry a bookmark, which encodeLinks passes over.
constexpr uint8_t kResolved = 1, kGlobal = 4, kDocument = 8;

std::vector<std::string> links(test::RecordFixture& f, const std::string& stream) {
    RecordWriter w = f.writer();
    EXPECT_TRUE(encodeLinks(f.cb, f.input(stream), &w));
    return f.records();
}

TEST(LinkRecords, OnlyResolvedOrdinaryLinksWithALocation) {
    test::RecordFixture f;
    // Only the links at 10 and 50 remain: the others are unresolved, without a location (all
    // ones), a bookmark, empty, or end before they start. A target such as 0xFF000C01 is still a
    // location. The record lists the low halves of the starts, the end of the last link, the
    // lengths, a zero byte per entry and then the targets.
    const std::vector<std::string> r =
        links(f, linkEntry(10, 14, 500, kResolved, "a.htm") + linkEntry(20, 25, 600, 0, "b.htm") +
                     linkEntry(30, 35, 0xFFFFFFFF, kResolved, "c.htm") +
                     linkEntry(0, 0, 700, kResolved | kGlobal, "d.htm", "mark") +
                     linkEntry(40, 40, 800, kResolved, "e.htm") + linkEntry(45, 44, 800, kResolved) +
                     linkEntry(50, 53, 0xFF000C01, kResolved, "norvo:x", "y"));
    EXPECT_EQ(r,
              (std::vector<std::string>{hex("0000 0000 0002 000A 0032 0035 04 03 00 00 000001F4 FF000C01")}));
    EXPECT_EQ(f.job.linkCount, 1u);
}

TEST(LinkRecords, A600CharacterLinkTakesThreeEntries) {
    test::RecordFixture f;
    // A length is one byte, so 600 characters split into 255 + 255 + 90 (0x5A), all with target 7.
    // The parts start at 65530, 65785 and 66040; the last two lie past 65536, so their low halves
    // are 0x00F9 and 0x01F8 and the header's second high half is 1.
    const std::vector<std::string> r = links(f, linkEntry(65530, 66130, 7, kResolved, "a"));
    EXPECT_EQ(r, (std::vector<std::string>{hex("0000 0001 0003 FFFA 00F9 01F8 0252 FF FF 5A 00 00 00 "
                                               "00000007 00000007 00000007")}));
}

TEST(LinkRecords, FillersSeparateLinksFarApart) {
    test::RecordFixture f;
    // The second link starts at 196712. Fillers of length 0 and target 0 stand at 65636, 131172
    // and 196708, so that no step between starts exceeds 65536 and the decoder can count the high
    // half up to 3.
    const uint32_t far = 100 + 3 * 65536 + 4;
    const std::vector<std::string> r =
        links(f, linkEntry(100, 102, 1, kResolved, "a") + linkEntry(far, far + 1, 2, kResolved, "b"));
    EXPECT_EQ(r, (std::vector<std::string>{hex("0000 0003 0005 0064 0064 0064 0064 0068 0069 "
                                               "02 00 00 00 01 00 00 00 00 00 "
                                               "00000001 00000000 00000000 00000000 00000002")}));
    std::vector<test::LinkSpan> spans;
    ASSERT_EQ(test::decodeLinkRecord(r[0], 0, &spans), "");
    EXPECT_EQ(spans[4].start, far);
}

TEST(LinkRecords, The257thEntryStartsANewRecordWithoutFillers) {
    test::RecordFixture f;
    std::string stream;
    // Starts only 1000 apart need no fillers, so 256 links fill the first record. The last starts
    // at 256000 = 3 * 65536 + 0xE800, and its record's own header supplies the 3.
    for (uint32_t k = 0; k < 257; ++k) stream += linkEntry(1000 * k, 1000 * k + 2, k, kResolved, "a");
    const std::vector<std::string> r = links(f, stream);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].size(), 8u + 8 * 256);
    EXPECT_EQ(r[1], hex("0003 0003 0001 E800 E802 02 00 00000100"));  // 256000
}

// The two numbers tell the encoder how many links of each kind the stream holds, unusable ones
// included.
std::vector<std::string> bookmarks(test::RecordFixture& f, const std::string& stream, uint32_t global,
                                   uint32_t document) {
    RecordWriter w = f.writer();
    EXPECT_TRUE(encodeBookmarks(f.cb, f.input(stream), global, document, nullptr, &w));
    return f.records();
}

TEST(BookmarkRecords, GlobalThenDocumentWithPadAfterAnOddNameTotal) {
    test::RecordFixture f;
    const std::string stream = linkEntry(3, 9, 100, kResolved, "p") +
                               linkEntry(0, 0, 200, kResolved | kDocument, "p", "Intro") +
                               linkEntry(0, 0, 300, kResolved | kGlobal, "p", "ab") +
                               linkEntry(0, 0, 0xFFFFFFFF, kResolved | kGlobal, "p", "gone") +
                               linkEntry(0, 0, 400, kGlobal, "p", "unresolved") +
                               linkEntry(0, 0, 500, kResolved | kDocument, "p", "Two");
    // The global record comes first although a document link leads the stream. Each name ends in a
    // zero byte: "ab" makes 3 bytes and gets a pad byte so that the targets start at an even
    // offset, while "Intro" and "Two" make 6 + 4 = 10 and need none.
    const std::vector<std::string> r = bookmarks(f, stream, 3, 2);
    EXPECT_EQ(r, (std::vector<std::string>{hex("0008 0000 0001 0003") + "ab" + hex("00 00 0000012C"),
                                           hex("0008 0000 0002 000A") + "Intro" + hex("00") + "Two" +
                                               hex("00 000000C8 000001F4")}));
    EXPECT_EQ(f.job.hasGlobalBookmarks, 1);
    EXPECT_EQ(f.job.hasDocumentBookmarks, 1);
}

TEST(BookmarkRecords, AKindWithoutLinksGetsNoRecordAndOneWithoutUsableLinksAnEmptyOne) {
    test::RecordFixture f;
    // The counts of 0 and 1 decide which records are made, before it is known that the one
    // document link has no location.
    const std::vector<std::string> r =
        bookmarks(f, linkEntry(0, 0, 0xFFFFFFFF, kResolved | kDocument, "p", "x"), 0, 1);
    EXPECT_EQ(r, (std::vector<std::string>{hex("0008 0000 0000 0000")}));
    EXPECT_EQ(f.job.hasGlobalBookmarks, 0);
    EXPECT_EQ(f.job.hasDocumentBookmarks, 1);
}

TEST(BookmarkRecords, NamesAreCutTo255AndTheListTo1024) {
    test::RecordFixture f;
    // The long name takes the first place, so the last of the 1024 bookmarks is the one with k =
    // 1022, and the remaining 77 are dropped.
    std::string stream = linkEntry(0, 0, 9, kResolved | kGlobal, "p", std::string(300, 'n'));
    for (uint32_t k = 0; k < 1100; ++k) stream += linkEntry(0, 0, k, kResolved | kGlobal, "p", "b");
    const std::vector<std::string> r = bookmarks(f, stream, 1101, 0);
    ASSERT_EQ(r.size(), 1u);
    std::vector<test::DocumentBookmark> marks;
    uint32_t nameBytes = 0;
    ASSERT_EQ(test::decodeBookmarkRecord(r[0], &marks, &nameBytes), "");
    ASSERT_EQ(marks.size(), 1024u);
    EXPECT_EQ(nameBytes, 256u + 1023 * 2);
    EXPECT_EQ(marks[0].name, std::string(255, 'n'));
    EXPECT_EQ(marks[1023].target, 1022u);
}

TEST(BookmarkRecords, NamesStopOnceTheyReach32000Bytes) {
    test::RecordFixture f;
    std::string stream;
    for (uint32_t k = 0; k < 200; ++k)
        stream += linkEntry(0, 0, k, kResolved | kDocument, "p", std::string(199, 'a'));
    // The name that brings the total to exactly 32000 is still taken; the other 40 are left out.
    const std::vector<std::string> r = bookmarks(f, stream, 0, 200);
    std::vector<test::DocumentBookmark> marks;
    uint32_t nameBytes = 0;
    ASSERT_EQ(test::decodeBookmarkRecord(r.at(0), &marks, &nameBytes), "");
    EXPECT_EQ(marks.size(), 160u);  // 160 names of 200 bytes reach 32000
    EXPECT_EQ(nameBytes, 32000u);
}

TEST(LinkEncoders, EveryHostFaultFailsCleanly) {
    std::string stream;
    for (uint32_t k = 0; k < 300; ++k) {
        // Each link is longer than 255 and over 65536 from the next, so splitting and fillers are
        // both at work when a call fails.
        stream += linkEntry(70000 * k, 70000 * k + 300, k, kResolved, "page");
        stream += linkEntry(0, 0, k, kResolved | (k % 2 ? kGlobal : kDocument), "page", "name");
    }
    FileHandle in = nullptr;
    auto setup = [&](test::RecordFixture& f) { in = f.input(stream); };
    test::sweepEncoderFaults(setup, [&](test::RecordFixture& f) {
        RecordWriter w = f.writer();
        return encodeLinks(f.cb, in, &w);
    });
    test::sweepEncoderFaults(setup, [&](test::RecordFixture& f) {
        RecordWriter w = f.writer();
        return encodeBookmarks(f.cb, in, 1, 1, nullptr, &w);
    });
}

}  // namespace
}  // namespace norvo
