/*
 * Compresses generated texts through a TestHost and checks the records, the progress reports and
 * the way a run ends. A text is cut into pieces, up to eight pieces form a group, and a group
 * becomes one code-table record of type 1 followed by one record per piece, coded as type 2 or
 * stored as types 4 to 7. Tests that inject faults or cancels set them on the host before calling
 * compressOn. The parsed records leave out the 64-byte record 0, so tests read its fields from the
 * raw output.
 */
#include "engine/compress/text_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/compress/sample_texts.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/text_part_reader.h"

namespace norvo::test {
namespace {

// Takes ints so that hex values and character literals can mix in one list.
std::vector<uint8_t> hexBytes(std::initializer_list<int> v) {
    return std::vector<uint8_t>(v.begin(), v.end());
}

std::vector<int> recordTypes(const TextPart& part) {
    std::vector<int> types;
    for (const auto& r : part.records) types.push_back(r.type);
    return types;
}

// Also checks that no other kind of report was made, so a test comparing the list covers both.
std::vector<int32_t> percents(const TestHost& host) {
    std::vector<int32_t> p;
    for (const auto& e : host.progress) {
        EXPECT_EQ(e.kind, Percent);
        p.push_back(e.percent);
    }
    return p;
}

// Seven pieces of one letter and a random last piece of the given length.
std::string letterPiecesThenRandom(size_t randomLength) {
    // With the random piece this makes exactly one full group, so all eight pieces share one code
    // table.
    return std::string(7 * 4096, 'e') + randomBytes(randomLength, 99);
}

// The count is 1 for record 0, plus the pieces, plus the groups, both rounded up: 32769 bytes make
// 9 pieces in 2 groups, so 1 + 9 + 2 = 12. Zero means the input is refused, which is unambiguous
// because even an empty text has one record.
TEST(TextPartRecordCount, CountsGroupsAndPieces) {
    struct Case {
        uint32_t length, recordSize, groupSize, count;
    };
    // The limit is 65535 records: 7281 full groups give 7281 * 9 = 65529, the last four pieces and
    // their code table 5, and record 0 one more. One further byte starts a new piece and passes
    // the limit.
    const Case cases[] = {
        {0, 4096, 8, 1},
        {1, 4096, 8, 3},
        {4096, 4096, 8, 3},
        {4097, 4096, 8, 4},
        {32768, 4096, 8, 10},
        {32769, 4096, 8, 12},
        {65536, 4096, 8, 19},
        {7281u * 32768 + 4 * 4096, 4096, 8, 65535},  // the largest text part
        {7281u * 32768 + 4 * 4096 + 1, 4096, 8, 0},  // one record too many
        {0xFFFFFFFFu, 4096, 8, 0},
        {10, 3, 2, 7},  // groups of 6 bytes: 1 + 3, then 4 bytes in 2 pieces: + 1 + 2
        {100, 0, 8, 0},
        {100, 4096, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textPartRecordCount(c.length, c.recordSize, c.groupSize), c.count)
            << c.length << " " << c.recordSize << " " << c.groupSize;
}

TEST(CompressText, OneLineFeedGivesTheDescribedRecords) {
    TestHost host;
    TextPart part = compressOn(host, "\n");
    ASSERT_EQ(part.result, StepResult::Done);
    // In both records after record 0 the second byte is the type and the next two are the payload
    // length in 4-byte words, here 3 and 1. The line feed and the end-of-block symbol have one-bit
    // codes, 0 and 1; packed from the lowest bit up they give the final word 2.
    const std::vector<uint8_t> expected = hexBytes({
        // record 0: size 64, 1, 01 00 01 00, "ZuTa", length 1, 8 per group, 3 records
        0x00,
        0x40,
        0x00,
        0x01,
        0x01,
        0x00,
        0x01,
        0x00,
        'Z',
        'u',
        'T',
        'a',
        0x00,
        0x00,
        0x00,
        0x01,  //
        0x00,
        0x08,
        0x00,
        0x03,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,  //
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,  //
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,
        0,  //
        // code table, then the text record
        0x04,
        0x01,
        0x00,
        0x03,
        0x00,
        0x24,
        0x38,
        0x20,
        0x00,
        0x00,
        0x00,
        0x00,
        0x0C,
        0x1F,
        0xFD,
        0xD2,  //
        0x04,
        0x02,
        0x00,
        0x01,
        0x00,
        0x00,
        0x00,
        0x02,
    });
    EXPECT_EQ(part.output, expected);
    EXPECT_EQ(percents(host), std::vector<int32_t>({100}));
    EXPECT_EQ(host.liveBlocks(), 0);
}

// "Hello": five literals. The bytes were worked out by hand from the heap
// rules (literal/length lengths H 2, e 3, l 2, o 3, end-of-block 2) and
// checked to inflate to "Hello".
TEST(CompressText, HelloGivesTheHandDerivedRecords) {
    TextPart part = compressString("Hello");
    ASSERT_EQ(part.result, StepResult::Done);
    ASSERT_TRUE(part.wellFormed);
    ASSERT_EQ(part.records.size(), 2u);
    EXPECT_EQ(part.records[0].type, 1);
    EXPECT_EQ(part.records[0].payload,
              hexBytes({0x01, 0xa6, 0x38, 0x20, 0x10, 0x60, 0x00, 0x00, 0xfb, 0x23,
                        0x0f, 0x66, 0xa3, 0xff, 0xe6, 0x48, 0x00, 0x00, 0x00, 0x05}));
    EXPECT_EQ(part.records[1].type, 2);
    // The codes are H 00, e 110, l 01, o 111 and end-of-block 10. The 14 bits 00 110 01 01 111 10
    // fill bytes from the lowest bit up, giving 0x4c and then 0x1f; the word holding them is
    // written with its high byte first.
    EXPECT_EQ(part.records[1].payload, hexBytes({0x00, 0x00, 0x1f, 0x4c}));
    // Record 0, then each payload (20 and 4 bytes) with its 4-byte record header.
    EXPECT_EQ(part.output.size(), 64u + 24 + 8);
}

TEST(CompressText, LaysOutGroupsOfEightPieces) {
    struct Case {
        size_t length;
        std::vector<int> types;
    };
    // A code table comes before each group, so the one byte past 32768 costs two records: a table
    // and a piece.
    const Case cases[] = {
        {32768, {1, 2, 2, 2, 2, 2, 2, 2, 2}},
        {32769, {1, 2, 2, 2, 2, 2, 2, 2, 2, 1, 2}},
        {4097, {1, 2, 2}},
    };
    for (const auto& c : cases) {
        const std::string text = englishLike(c.length, 5);
        TestHost host;
        TextPart part = compressOn(host, text);
        ASSERT_EQ(part.result, StepResult::Done);
        ASSERT_TRUE(part.wellFormed);
        EXPECT_EQ(recordTypes(part), c.types) << c.length;
        // Record 0 holds the record count at offset 18, counting itself, and the text length at
        // offset 12.
        EXPECT_EQ(get16be(&part.output[18]), c.types.size() + 1) << c.length;
        EXPECT_EQ(get32be(&part.output[12]), c.length) << c.length;
        DecodedText d = decodeTextPart(part);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.text, text) << c.length;
    }
}

// A group's codes come from its own pieces only: the second group of a text
// is coded exactly like the same bytes compressed as a text of their own.
TEST(CompressText, CodesEveryGroupOnItsOwn) {
    const std::string first = englishLike(32768, 21), second = "Hello, hello, Hello";
    TextPart whole = compressString(first + second);
    TextPart alone = compressString(second);
    ASSERT_EQ(whole.result, StepResult::Done);
    ASSERT_EQ(whole.records.size(), 11u);
    ASSERT_EQ(alone.records.size(), 2u);
    // The first group fills indexes 0 to 8, a code table and eight pieces, so the second group's
    // table is at index 9.
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(whole.records[9 + k].type, alone.records[k].type) << k;
        EXPECT_EQ(whole.records[9 + k].payload, alone.records[k].payload) << k;
    }
}

// Progress after each piece: (pieces / 8 + pieces + 2) * 100 / records.
TEST(CompressText, ReportsPercentAfterEachPiece) {
    TestHost host;
    ASSERT_EQ(compressOn(host, englishLike(32769, 3)).result, StepResult::Done);
    // The division pieces / 8 rounds down, so a code table is counted only once its group is full.
    // After 7 pieces the value is (0 + 7 + 2) * 100 / 12 = 75; the eighth adds two and gives 1100
    // / 12 = 91.
    EXPECT_EQ(percents(host), std::vector<int32_t>({25, 33, 41, 50, 58, 66, 75, 91, 100}));

    // A text ending on a group boundary would count 110 for its last piece.
    TestHost whole;
    ASSERT_EQ(compressOn(whole, englishLike(32768, 3)).result, StepResult::Done);
    // Here the eighth piece gives (1 + 8 + 2) * 100 / 10 = 110, which must be held at 100.
    EXPECT_EQ(percents(whole), std::vector<int32_t>({30, 40, 50, 60, 70, 80, 90, 100}));
}

TEST(CompressText, StoresPiecesThatDoNotFit) {
    struct Case {
        size_t randomLength;
        int storedType;
        size_t zeros;
    };
    // Payloads are whole 4-byte words, and the type tells how many zero bytes fill the last one: 4
    // plus the padding. For 4093 random bytes that is 3 zeros and type 7, so a reader can recover
    // the exact length.
    const Case cases[] = {{4096, 4, 0}, {4093, 7, 3}, {4094, 6, 2}, {4095, 5, 1}};
    for (const auto& c : cases) {
        const std::string text = letterPiecesThenRandom(c.randomLength);
        TextPart part = compressString(text);
        ASSERT_EQ(part.result, StepResult::Done);
        ASSERT_TRUE(part.wellFormed);
        ASSERT_EQ(part.records.size(), 9u);
        for (size_t k = 1; k < 8; ++k) {
            EXPECT_EQ(part.records[k].type, 2) << k;
            // Eight words are 32 bytes for a piece of 4096, which shows that the random piece does
            // not push its neighbours into stored form.
            EXPECT_LE(part.records[k].wordCount, 8u) << k;
        }
        const TextRecord& stored = part.records[8];
        EXPECT_EQ(stored.type, c.storedType);
        EXPECT_EQ(stored.wordCount, 1024u);
        std::string expected = text.substr(7 * 4096) + std::string(c.zeros, '\0');
        EXPECT_EQ(std::string(stored.payload.begin(), stored.payload.end()), expected);

        // Each letter piece is one literal and sixteen long matches, so what
        // the group favours is the length symbol 285: shorter than every
        // literal code.
        std::vector<int> lengths;
        // Symbol 285 stands for a match of 258 bytes. The seven letter pieces use it 7 * 15 = 105
        // times, while a byte value turns up about 4096 / 256 = 16 times in the random piece.
        ASSERT_NE(codeTableBits(part.records[0].payload, &lengths), 0u);
        for (int b = 0; b < 256; ++b) {
            // A length of 0 means the byte has no code in this group, so there is nothing to
            // compare.
            if (lengths[b] == 0) continue;
            EXPECT_LT(lengths[285], lengths[b]) << b;
        }
    }
}

TEST(CompressText, EmptyTextGivesRecordZeroOnly) {
    TestHost host;
    TextPart part = compressOn(host, "");
    EXPECT_EQ(part.result, StepResult::Done);
    ASSERT_EQ(part.output.size(), 64u);
    EXPECT_EQ(get32be(&part.output[12]), 0u);
    EXPECT_EQ(get16be(&part.output[18]), 1u);
    // Reports follow pieces, and an empty text has none.
    EXPECT_TRUE(host.progress.empty());
}

TEST(CompressText, FailsWithoutWritingOnImpossibleParameters) {
    struct Case {
        size_t length;
        uint32_t recordSize, groupSize;
    };
    // A piece is limited to 1 to 4096 bytes and a group to 1 to 8 pieces. Parameters are checked
    // before any output, so not even record 0 may appear.
    const Case cases[] = {
        {10, 0, 8}, {10, 4097, 8}, {10, 4096, 0}, {10, 4096, 9}, {32768, 1, 1},  // 65537 records
    };
    for (const auto& c : cases) {
        TestHost host;
        TextPart part = compressOn(host, std::string(c.length, 'x'), c.recordSize, c.groupSize);
        EXPECT_EQ(part.result, StepResult::Failed) << c.recordSize << " " << c.groupSize;
        EXPECT_TRUE(part.output.empty());
        EXPECT_EQ(host.liveBlocks(), 0);
    }
}

TEST(CompressText, CancelStopsAfterTheReport) {
    const std::string text = englishLike(32769, 8);
    struct Case {
        int cancelAt;
        size_t records;  // text-part records written before the cancel, record 0 excluded
    };
    // The 8th report comes after the first group was written.
    const Case cases[] = {{1, 0}, {7, 0}, {8, 9}, {9, 9}};
    for (const auto& c : cases) {
        TestHost host;
        host.cancelAtProgress = c.cancelAt;
        TextPart part = compressOn(host, text);
        EXPECT_EQ(part.result, StepResult::Canceled) << c.cancelAt;
        EXPECT_TRUE(part.wellFormed) << c.cancelAt;
        EXPECT_EQ(part.records.size(), c.records) << c.cancelAt;
        // The cancelled report must be the last one made.
        EXPECT_EQ(host.progress.size(), static_cast<size_t>(c.cancelAt));
        EXPECT_EQ(host.liveBlocks(), 0) << c.cancelAt;
    }
}

TEST(CompressText, WorksWithoutAProgressSlot) {
    TestHost host;
    // A host may leave this callback null; the output must still decode to the text.
    host.mutableCallbacks()->progress = nullptr;
    TextPart part = compressOn(host, englishLike(9000, 2));
    EXPECT_EQ(part.result, StepResult::Done);
    EXPECT_EQ(decodeTextPart(part).text, englishLike(9000, 2));
}

// Every allocation, seek, read and write the compressor makes is failed in
// turn on a text of two groups with a stored piece; each must end in
// "failed" with every block freed. Disk-full short writes likewise.
TEST(CompressText, EveryHostFailureFailsCleanly) {
    const std::string text = letterPiecesThenRandom(4096) + englishLike(500, 1);
    TestHost clean;
    TextPart reference = compressOn(clean, text);
    ASSERT_EQ(reference.result, StepResult::Done);
    ASSERT_EQ(recordTypes(reference), std::vector<int>({1, 2, 2, 2, 2, 2, 2, 2, 4, 1, 2}));
    // Without a counted allocation the sweep below would have no allocation to fail.
    ASSERT_GT(clean.allocCalls, 0);

    sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& k, int) {
                    // The fault is already set on the host passed in, so the callback only runs
                    // the compressor and checks the ending.
                    EXPECT_EQ(compressOn(host, text).result,
                              k.isCancel() ? StepResult::Canceled : StepResult::Failed);
                    EXPECT_EQ(host.liveBlocks(), 0);
                    EXPECT_EQ(host.badFrees, 0);
                });
    const uint32_t whole = static_cast<uint32_t>(reference.output.size());
    // The limits cut the output inside record 0, right after it, within the later records and one
    // byte before the end, so a short write is noticed wherever it falls.
    for (uint32_t limit : {1u, 63u, 64u, 100u, 4000u, whole - 1}) {
        TestHost host;
        host.diskLimit = limit;
        EXPECT_EQ(compressOn(host, text).result, StepResult::Failed) << "disk limit " << limit;
        EXPECT_EQ(host.liveBlocks(), 0) << "disk limit " << limit;
    }
}

}  // namespace
}  // namespace norvo::test
