// The independent proof of the compressed records: every group's code table
// and every piece are re-packed as a raw DEFLATE block and inflated by zlib,
// and the stored pieces are read as they are; the result must be the text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compress/text_records.h"
#include "tests/compress/sample_texts.h"
#include "tests/support/prerequisites.h"
#include "tests/support/text_part_reader.h"

namespace norvo::test {
namespace {

// Pieces decoded over all calls given the same Summary; the tests use the totals to show which
// kinds really occurred.
struct Summary {
    int compressed = 0;
    int stored = 0;
};

// Compresses text, checks record 0 and the layout, decodes every record and
// compares with the text.
void expectRoundTrip(const std::string& name, const std::string& text, Summary* summary = nullptr,
                     uint32_t recordSize = 4096, uint32_t groupSize = 8) {
    SCOPED_TRACE(name + " (" + std::to_string(text.size()) + " bytes, pieces of " +
                 std::to_string(recordSize) + ", groups of " + std::to_string(groupSize) + ")");
    TestHost host;
    TextPart part = compressOn(host, text, recordSize, groupSize);
    ASSERT_EQ(part.result, StepResult::Done);
    // The fixed offsets into part.output below rely on this check. A failed ASSERT leaves only
    // this helper, so the calling test goes on with its next text and the summary misses this one.
    ASSERT_TRUE(part.wellFormed);
    EXPECT_EQ(host.liveBlocks(), 0);
    const uint32_t count = textPartRecordCount(static_cast<uint32_t>(text.size()), recordSize, groupSize);
    // part.output holds record 0, which the count includes and part.records does not.
    EXPECT_EQ(part.records.size() + 1, count);
    EXPECT_EQ(get32be(&part.output[12]), text.size());
    EXPECT_EQ(get16be(&part.output[16]), groupSize);
    EXPECT_EQ(get16be(&part.output[18]), count);
    for (const auto& r : part.records) EXPECT_LE(r.wordCount, 1024u);

    DecodedText d = decodeTextPart(part, recordSize, groupSize);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.text.size(), text.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts in full.
    EXPECT_TRUE(d.text == text);
    if (summary != nullptr) {
        summary->compressed += d.compressedPieces;
        summary->stored += d.storedPieces;
    }
}

TEST(InflateRoundTrip, GeneratedTexts) {
    Summary s;
    for (uint32_t seed = 1; seed <= 2; ++seed) {
        expectRoundTrip("random bytes", randomBytes(70000, seed), &s);
        expectRoundTrip("two letters", lowEntropy(70000, seed, 2), &s);
        expectRoundTrip("four letters", lowEntropy(100000, seed, 4), &s);
        expectRoundTrip("sixteen letters", lowEntropy(50000, seed, 16), &s);
        expectRoundTrip("English-like", englishLike(150000, seed), &s);
        expectRoundTrip("long runs", longRuns(100000, seed), &s);
        // Groups that mix compressed and stored pieces.
        expectRoundTrip("mixed",
                        englishLike(10000, seed) + randomBytes(9000, seed) + longRuns(20000, seed) +
                            englishLike(30000, seed + 10),
                        &s);
    }
    // Guards against texts that exercise one path only. The two random texts alone make 36 pieces,
    // 70000 / 4096 rounded up being 18 each.
    EXPECT_GT(s.compressed, 100);
    EXPECT_GT(s.stored, 20);
}

TEST(InflateRoundTrip, SizesAroundPieceAndGroupBoundaries) {
    // DEFLATE matches are 3 to 258 bytes long, a piece is 4096 bytes and a group 8 * 4096 = 32768;
    // so 32769 starts a second group with a one-byte piece, and 65537 a third.
    for (size_t n : {1, 2, 3, 4, 5, 258, 259, 4095, 4096, 4097, 8191, 32767, 32768, 32769, 65537})
        expectRoundTrip("English-like", englishLike(n, static_cast<uint32_t>(n)));
    expectRoundTrip("equal bytes", std::string(40000, 'z'));
    expectRoundTrip("all byte values", [] {
        std::string s;
        // 7 and 256 share no factor, so each run of 256 bytes holds every value once.
        for (int i = 0; i < 9000; ++i) s += static_cast<char>(i * 7 % 256);
        return s;
    }());
}

TEST(InflateRoundTrip, RealTexts) {
    auto texts = realTexts();
    // Without texts the loop would check nothing, and a count of 0 stored pieces would prove
    // nothing.
    NORVO_REQUIRE(!texts.empty(), "a real text of the list");
    std::string all;
    Summary s;
    for (const auto& [path, text] : texts) {
        expectRoundTrip(path, text, &s);
        all += text;
    }
    // Joined, the texts also share pieces across file boundaries.
    expectRoundTrip("all real texts", all, &s);
    EXPECT_EQ(s.stored, 0);  // real text always compresses
}

TEST(InflateRoundTrip, OtherPieceAndGroupSizes) {
    const std::string text = englishLike(20000, 4) + randomBytes(3000, 4) + englishLike(5000, 5);
    // 28000 bytes make 28 pieces in 10 groups, the last group holding one piece.
    expectRoundTrip("pieces of 1000, groups of 3", text, nullptr, 1000, 3);
    expectRoundTrip("groups of 1", text, nullptr, 4096, 1);
    expectRoundTrip("pieces of 1", "abcde", nullptr, 1, 1);
    // 300 bytes make 43 pieces, the last of 6 bytes, in 9 groups, the last of 3 pieces.
    expectRoundTrip("pieces of 7, groups of 5", englishLike(300, 6), nullptr, 7, 5);
}

}  // namespace
}  // namespace norvo::test
