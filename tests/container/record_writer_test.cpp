/*
 * Drives a RecordWriter over the job and stream of a RecordFixture and compares the records and
 * the job's counts with what was written. Records are begun by kind in a fixed order, then filled
 * with append and, while open, altered with patch. The order and the counts live in the job, which
 * several writers may share in turn, while a failure belongs to one writer and makes its later
 * calls fail.
 */
#include "engine/container/record_writer.h"

#include <gtest/gtest.h>

#include "tests/assembly/record_fixture.h"

namespace norvo {
namespace {

using test::RecordFixture;

TEST(RecordWriter, IndexesEachRecordAndCountsItsKind) {
    RecordFixture f;
    RecordWriter w = f.writer();
    ASSERT_TRUE(w.begin(RecordKind::TextFormat) && w.append("aaa", 3));
    ASSERT_TRUE(w.begin(RecordKind::TextFormat) && w.append("bb", 2));
    ASSERT_TRUE(w.begin(RecordKind::Link) && w.append("c", 1));
    ASSERT_TRUE(w.begin(RecordKind::GlobalBookmarks) && w.append("dddd", 4));
    ASSERT_TRUE(w.begin(RecordKind::DocumentBookmarks) && w.append("e", 1));
    ASSERT_TRUE(w.begin(RecordKind::Image) && w.append("ff", 2));
    EXPECT_EQ(f.records(), (std::vector<std::string>{"aaa", "bb", "c", "dddd", "e", "ff"}));
    EXPECT_EQ(f.job.textFormatCount, 2u);
    EXPECT_EQ(f.job.externalNameCount, 0u);
    EXPECT_EQ(f.job.linkCount, 1u);
    EXPECT_EQ(f.job.hasGlobalBookmarks, 1);
    EXPECT_EQ(f.job.hasDocumentBookmarks, 1);
    EXPECT_EQ(f.job.imageCount, 1u);
    // Each kind of bookmark is a flag in the job, not a count, but still adds one record: 2 + 1 +
    // 1 + 1 + 1 = 6.
    EXPECT_EQ(RecordWriter::recordTotal(f.job), 6u);
    EXPECT_EQ(w.end(), 13u);
}

// Each row: the kinds begun in turn; the last one must be refused.
TEST(RecordWriter, RefusesAKindOutOfOrderAndEverythingAfter) {
    // Four rows step back to an earlier kind. The two that repeat a bookmark kind are refused
    // because a job holds at most one record of each.
    const std::vector<std::vector<RecordKind>> cases = {
        {RecordKind::Link, RecordKind::TextFormat},
        {RecordKind::Image, RecordKind::Object},
        {RecordKind::DocumentBookmarks, RecordKind::GlobalBookmarks},
        {RecordKind::GlobalBookmarks, RecordKind::GlobalBookmarks},
        {RecordKind::DocumentBookmarks, RecordKind::DocumentBookmarks},
        {RecordKind::PageTable, RecordKind::ExternalName},
    };
    for (const auto& kinds : cases) {
        RecordFixture f;
        RecordWriter w = f.writer();
        for (size_t k = 0; k + 1 < kinds.size(); ++k) ASSERT_TRUE(w.begin(kinds[k]) && w.append("x", 1));
        const InputJob before = f.job;
        EXPECT_FALSE(w.begin(kinds.back()));
        EXPECT_TRUE(w.failed());
        EXPECT_FALSE(w.append("y", 1));
        // Image directly after Link is accepted in the fault scenario below, so in the Link row
        // this refusal can only stem from the earlier failure.
        EXPECT_FALSE(w.begin(RecordKind::Image));
        EXPECT_EQ(RecordWriter::recordTotal(f.job), RecordWriter::recordTotal(before));
        EXPECT_EQ(f.records().size(), kinds.size() - 1);
    }
}

TEST(RecordWriter, ASecondWriterOverTheJobKeepsTheOrder) {
    RecordFixture f;
    {
        RecordWriter first = f.writer();
        ASSERT_TRUE(first.begin(RecordKind::Object) && first.append("obj", 3));
    }
    RecordWriter second = f.writer();
    EXPECT_FALSE(second.begin(RecordKind::Link));
    // The second writer has failed, but a fresh one carries on, since its place in the order comes
    // from the job.
    RecordWriter third = f.writer();
    ASSERT_TRUE(third.begin(RecordKind::PageTable) && third.append("pt", 2));
    EXPECT_EQ(f.records(), (std::vector<std::string>{"obj", "pt"}));
}

TEST(RecordWriter, AppendNeedsAnOpenRecord) {
    RecordFixture f;
    RecordWriter w = f.writer();
    EXPECT_FALSE(w.append("x", 1));
    EXPECT_EQ(f.host.contents(f.stream), "");
}

TEST(RecordWriter, PatchAndReadBackLeaveAppendsAtTheEnd) {
    RecordFixture f;
    RecordWriter w = f.writer();
    ASSERT_TRUE(w.begin(RecordKind::ExternalName) && w.append("abcd", 4));
    ASSERT_TRUE(w.begin(RecordKind::ExternalName) && w.append("efgh", 4));
    char back[3] = {};
    ASSERT_TRUE(w.readBack(1, back, 3));
    EXPECT_EQ(std::string(back, 3), "bcd");
    // patch counts from the start of the open record, whereas readBack above counts from the start
    // of the stream: offset 2 here is the "g" of "efgh".
    ASSERT_TRUE(w.patch(2, "XY", 2));
    ASSERT_TRUE(w.append("ij", 2));
    EXPECT_EQ(f.records(), (std::vector<std::string>{"abcd", "efXYij"}));
    // Nothing outside the open record can be patched, nothing past the end read.
    EXPECT_FALSE(RecordWriter(w).patch(5, "Z", 2));
    // 8 + 3 = 11 goes past the 10 bytes written. Each refusal runs on its own copy of w, so the
    // first failure cannot cause the second.
    EXPECT_FALSE(RecordWriter(w).readBack(8, back, 3));
}

TEST(RecordWriter, StopsAtTheRecordLimit) {
    RecordFixture f;
    // Setting the count by hand brings the job one short of the limit without writing thousands of
    // records.
    f.job.textFormatCount = kMaxAppendedRecords - 1;
    RecordWriter w = f.writer();
    EXPECT_TRUE(w.begin(RecordKind::Image));
    EXPECT_FALSE(w.begin(RecordKind::Image));
    EXPECT_EQ(f.job.imageCount, 1u);
}

TEST(RecordWriter, EveryHostFaultFailsCleanly) {
    // The calls are chained with &&, so a failure in one of them makes the whole scenario return
    // false.
    auto scenario = [](RecordFixture& f) {
        RecordWriter w = f.writer();
        char back[2];
        return w.begin(RecordKind::Link) && w.append("abc", 3) && w.patch(0, "x", 1) &&
               w.readBack(0, back, 2) && w.append("d", 1) && w.begin(RecordKind::Image) && w.append("e", 1);
    };
    test::sweepEncoderFaults([](RecordFixture&) {}, scenario);
}

}  // namespace
}  // namespace norvo
