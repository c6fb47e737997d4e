#include "engine/compress/parallel_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/compress/sample_texts.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/text_part_reader.h"

namespace norvo::test {
namespace {

// Small pieces make texts of several waves cheap: a group is 32 bytes and a
// wave 24 groups, 768 bytes.
constexpr uint32_t kPiece = 16, kGroup = 2, kWaveBytes = kPiece * kGroup * kWaveGroups;

// How a host runs the tasks of a batch.
enum class Runner { NoSlot, InOrder, Threads };

TextPart compressWith(Runner runner, const std::string& text, uint32_t recordSize, uint32_t groupSize,
                      std::vector<ProgressEvent>* progress = nullptr) {
    TestHost host;
    host.taskThreads = runner == Runner::Threads ? 4 : 0;
    if (runner == Runner::NoSlot) host.mutableCallbacks()->runTasks = nullptr;
    TextPart part = compressOn(host, text, recordSize, groupSize);
    EXPECT_EQ(host.leftovers(), "");
    if (progress != nullptr) *progress = host.progress;
    return part;
}

bool sameReports(const std::vector<ProgressEvent>& a, const std::vector<ProgressEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].percent != b[i].percent) return false;
    return true;
}

// Texts that end inside, exactly at and just after the end of a wave, a
// text with stored pieces in its third wave, and a text of the document's
// shape that spills into a second wave, give the
// same records and reports whether the batches run on no slot, in order or
// on threads, and decode to the text.
TEST(ParallelGroups, EveryRunnerGivesTheSameRecords) {
    struct Case {
        size_t length;
        uint32_t recordSize, groupSize;
        size_t storedAt = 0;  // where pieces too random to code start, if anywhere
    };
    const Case cases[] = {
        {1, kPiece, kGroup},
        {kWaveBytes - 1, kPiece, kGroup},
        {kWaveBytes, kPiece, kGroup},
        {kWaveBytes + 1, kPiece, kGroup},
        {2 * kWaveBytes, kPiece, kGroup},
        {2 * kWaveBytes + 17, kPiece, kGroup},
        {7 * kWaveBytes + 5, kPiece, kGroup},
        {kWaveGroups * 32768 + 4096 * 3 + 100, 4096, 8},
        {2 * kWaveGroups * 32768 + 5000, 4096, 8, 2 * kWaveGroups * 32768 - 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text = englishLike(c.length, 11);
        if (c.storedAt != 0) text.insert(c.storedAt, randomBytes(3 * c.recordSize, 3));
        std::vector<ProgressEvent> reference, inOrder, threads;
        const TextPart none = compressWith(Runner::NoSlot, text, c.recordSize, c.groupSize, &reference);
        const TextPart ordered = compressWith(Runner::InOrder, text, c.recordSize, c.groupSize, &inOrder);
        const TextPart threaded = compressWith(Runner::Threads, text, c.recordSize, c.groupSize, &threads);
        ASSERT_EQ(none.result, StepResult::Done);
        ASSERT_TRUE(none.wellFormed);
        EXPECT_EQ(ordered.output, none.output);
        EXPECT_EQ(threaded.output, none.output);
        EXPECT_TRUE(sameReports(inOrder, reference));
        EXPECT_TRUE(sameReports(threads, reference));
        DecodedText d = decodeTextPart(none, c.recordSize, c.groupSize);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.text, text);
        EXPECT_EQ(d.storedPieces > 0, c.storedAt != 0);
    }
}

// With groups compressed on threads while the I/O task writes and reads,
// every failing host call and every cancel ends the run cleanly, and a
// cancel leaves exactly what the same cancel leaves when nothing runs in
// parallel.
TEST(ParallelGroups, FaultsWithTasksInFlightEndCleanly) {
    const std::string text = englishLike(2 * kWaveBytes + 40, 4) + randomBytes(3 * kPiece, 5);
    TestHost clean;
    clean.taskThreads = 4;
    ASSERT_EQ(compressOn(clean, text, kPiece, kGroup).result, StepResult::Done);
    ASSERT_GT(clean.taskBatches, 2);

    sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& k, int n) {
                    host.taskThreads = 4;
                    const TextPart part = compressOn(host, text, kPiece, kGroup);
                    EXPECT_EQ(part.result, k.isCancel() ? StepResult::Canceled : StepResult::Failed);
                    EXPECT_EQ(host.leftovers(), "");
                    if (!k.isCancel()) return;
                    TestHost sequential;
                    sequential.mutableCallbacks()->runTasks = nullptr;
                    sequential.cancelAtProgress = n;
                    EXPECT_EQ(compressOn(sequential, text, kPiece, kGroup).output, part.output);
                });
}

// Two waves at most are held, whatever the length of the text.
TEST(ParallelGroups, MemoryStaysFixedAsTheTextGrows) {
    const uint32_t small = waveMemorySize(32768, 4096, 8);
    const uint32_t large = waveMemorySize(64u << 20, 4096, 8);
    EXPECT_LT(small, large / 10);
    EXPECT_EQ(waveMemorySize(200u << 20, 4096, 8), large);
    EXPECT_LT(large, 10u << 20);
}

}  // namespace
}  // namespace norvo::test
