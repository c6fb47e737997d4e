#include "engine/compress/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/compress/bit_writer.h"
#include "engine/compress/group_codes.h"
#include "engine/compress/length_distance.h"

namespace norvo::test {
namespace {

struct Built {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
    int maxCode;
};

Built build(const std::vector<uint16_t>& freq, int maxBits) {
    auto work = std::make_unique<HuffmanWork>();
    Built b{std::vector<uint8_t>(freq.size()), std::vector<uint16_t>(freq.size()), 0};
    b.maxCode = buildCode(freq.data(), static_cast<int>(freq.size()), maxBits, work.get(), b.lengths.data(),
                          b.codes.data());
    return b;
}

// Sum of 2^(maxBits - length) over the used symbols: 2^maxBits exactly for
// a complete prefix code.
uint64_t kraft(const Built& b, int maxBits) {
    uint64_t sum = 0;
    for (uint8_t len : b.lengths)
        if (len != 0) sum += uint64_t{1} << (maxBits - len);
    return sum;
}

// No code is a prefix of another (codes are stored bit-reversed, so the
// first bit is bit 0).
bool prefixFree(const Built& b) {
    for (size_t i = 0; i < b.lengths.size(); ++i)
        for (size_t j = 0; j < b.lengths.size(); ++j) {
            if (i == j || b.lengths[i] == 0 || b.lengths[j] == 0 || b.lengths[i] > b.lengths[j]) continue;
            uint32_t mask = (1u << b.lengths[i]) - 1;
            if ((b.codes[j] & mask) == b.codes[i]) return false;
        }
    return true;
}

// The cost of an optimal (unlimited) Huffman code, computed the textbook way:
// every merge adds the merged weight. Ties do not change this total.
uint64_t optimalCost(const std::vector<uint16_t>& freq) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (uint16_t f : freq)
        if (f != 0) q.push(f);
    uint64_t cost = 0;
    while (q.size() > 1) {
        uint64_t a = q.top();
        q.pop();
        uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

uint64_t cost(const Built& b, const std::vector<uint16_t>& freq) {
    uint64_t c = 0;
    for (size_t s = 0; s < freq.size(); ++s) c += uint64_t{freq[s]} * b.lengths[s];
    return c;
}

TEST(BuildCode, FewerThanTwoSymbolsGetAPartner) {
    struct Case {
        const char* name;
        int used;  // -1: none
        int expectedPartner;
        int expectedMaxCode;
    };
    const Case cases[] = {
        {"no symbol (a group without matches)", -1, 1, 1},
        {"only symbol 0", 0, 1, 1},
        {"only symbol 7", 7, 0, 7},
        {"only symbol 29", 29, 0, 29},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> freq(30, 0);
        if (c.used >= 0) freq[c.used] = 5;
        Built b = build(freq, 15);
        int used = c.used < 0 ? 0 : c.used;
        EXPECT_EQ(b.maxCode, c.expectedMaxCode) << c.name;
        for (int s = 0; s < 30; ++s) {
            int want = s == used || s == c.expectedPartner ? 1 : 0;
            EXPECT_EQ(b.lengths[s], want) << c.name << " symbol " << s;
        }
        EXPECT_NE(b.codes[used], b.codes[c.expectedPartner]) << c.name;
    }
}

// Lengths worked out by hand from the heap rules for the text "Hello":
// literal/length H 1, e 1, l 2, o 1, end-of-block 1; and the code-length
// counts of that code (0:2, 1:2, 2:3, 3:2, 17:2, 18:3).
TEST(BuildCode, FollowsTheHeapRulesOnSmallAlphabets) {
    std::vector<uint16_t> lit(286, 0);
    lit['H'] = 1, lit['e'] = 1, lit['l'] = 2, lit['o'] = 1, lit[256] = 1;
    Built b = build(lit, 15);
    EXPECT_EQ(b.maxCode, 256);
    EXPECT_EQ(
        std::vector<int>({b.lengths['H'], b.lengths['e'], b.lengths['l'], b.lengths['o'], b.lengths[256]}),
        std::vector<int>({2, 3, 2, 3, 2}));
    // Canonical: length-2 codes 00, 01, 10 in symbol order; length-3 codes 110, 111
    // (stored reversed).
    EXPECT_EQ(b.codes['H'], 0b00);
    EXPECT_EQ(b.codes['l'], 0b10);
    EXPECT_EQ(b.codes[256], 0b01);
    EXPECT_EQ(b.codes['e'], 0b011);
    EXPECT_EQ(b.codes['o'], 0b111);

    // Counts 1, 1, 1, 3: at the first sift-down both children of slot 1 have
    // frequency 1 and depth 0, and the left one (symbol 1) moves up. Taking
    // the right one on a tie would give lengths 3, 2, 3, 1 instead.
    Built tie = build({1, 1, 1, 3}, 15);
    EXPECT_EQ(tie.lengths, std::vector<uint8_t>({3, 3, 2, 1}));
    EXPECT_EQ(tie.codes, std::vector<uint16_t>({0b011, 0b111, 0b01, 0b0}));

    std::vector<uint16_t> cl(19, 0);
    cl[0] = 2, cl[1] = 2, cl[2] = 3, cl[3] = 2, cl[17] = 2, cl[18] = 3;
    Built c = build(cl, 7);
    EXPECT_EQ(c.maxCode, 18);
    std::vector<int> got;
    for (int s : {0, 1, 2, 3, 17, 18}) got.push_back(c.lengths[s]);
    EXPECT_EQ(got, std::vector<int>({3, 3, 2, 3, 3, 2}));
}

// Fibonacci frequencies make a tree one level deeper per symbol; the repair
// must cut it to maxBits and still leave a complete prefix code.
TEST(BuildCode, OverflowRepairKeepsACompletePrefixCode) {
    const std::tuple<int, int, int> cases[] = {
        // symbols, alphabet size, maxBits
        {22, 286, 15},
        {22, 30, 15},
        {19, 19, 7},
        {12, 19, 7},
    };
    for (auto [used, n, maxBits] : cases) {
        std::vector<uint16_t> freq(n, 0);
        uint16_t a = 1, b = 1;
        for (int i = 0; i < used; ++i) {
            freq[n - 1 - i * (n / used)] = a;  // spread over the alphabet
            uint16_t c = static_cast<uint16_t>(a + b);
            a = b, b = c;
        }
        Built built = build(freq, maxBits);
        int longest = 0;
        for (int s = 0; s < n; ++s) {
            EXPECT_EQ(built.lengths[s] != 0, freq[s] != 0) << s;
            longest = std::max<int>(longest, built.lengths[s]);
        }
        EXPECT_EQ(longest, maxBits) << used << "/" << n;
        EXPECT_EQ(kraft(built, maxBits), uint64_t{1} << maxBits) << used << "/" << n;
        EXPECT_TRUE(prefixFree(built)) << used << "/" << n;
        // A less frequent symbol never gets a shorter code.
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                if (freq[a] != 0 && freq[a] < freq[b]) {
                    EXPECT_GE(built.lengths[a], built.lengths[b]) << a << " " << b;
                }
    }

    // Counts 1, 1, 2, 3, ..., 144 at symbols 18 down to 7, at most 7 bits:
    // the chain-shaped tree has 8 nodes below depth 7; the repair leaves one
    // code each of lengths 1 to 4 and eight of length 7, and the eight least
    // frequent symbols take the 7-bit codes.
    std::vector<uint16_t> fib(19, 0);
    uint16_t a = 1, b = 1;
    for (int s = 18; s >= 7; --s) {
        fib[s] = a;
        uint16_t c = static_cast<uint16_t>(a + b);
        a = b, b = c;
    }
    Built repaired = build(fib, 7);
    EXPECT_EQ(repaired.lengths,
              std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 7, 7, 7, 7, 7, 7, 7, 7}));
}

// For random counts: always a complete prefix code within the limit, and
// whenever the limit was not needed, exactly as short as any Huffman code.
TEST(BuildCode, IsCompleteAndOptimalOnRandomCounts) {
    std::mt19937 rng(42);
    int unlimitedCases = 0;
    for (int round = 0; round < 300; ++round) {
        const int n = round % 3 == 0 ? 286 : round % 3 == 1 ? 30 : 19;
        const int maxBits = n == 19 ? 7 : 15;
        std::vector<uint16_t> freq(n, 0);
        const int used = 2 + static_cast<int>(rng() % static_cast<uint32_t>(n - 1));
        for (int i = 0; i < used; ++i) {
            // Skewed counts, some of them equal, to exercise the tie rules.
            uint32_t f = round % 2 == 0 ? 1 + rng() % 4 : 1u << (rng() % 8);
            freq[rng() % static_cast<uint32_t>(n)] = static_cast<uint16_t>(f);
        }
        if (std::count_if(freq.begin(), freq.end(), [](uint16_t f) { return f != 0; }) < 2) continue;
        Built b = build(freq, maxBits);
        ASSERT_EQ(kraft(b, maxBits), uint64_t{1} << maxBits) << round;
        ASSERT_TRUE(prefixFree(b)) << round;
        int lastUsed = n - 1;
        while (freq[lastUsed] == 0) --lastUsed;
        EXPECT_EQ(b.maxCode, lastUsed) << round;
        int longest = *std::max_element(b.lengths.begin(), b.lengths.end());
        if (longest < maxBits) {
            unlimitedCases += 1;
            EXPECT_EQ(cost(b, freq), optimalCost(freq)) << round;
        }
    }
    EXPECT_GT(unlimitedCases, 100);
}

TEST(RunRule, CodesLengthSequences) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> symbols;  // symbol, extra value, extra bits
    };
    auto zeros = [](int n) { return std::vector<uint8_t>(n, 0); };
    const Case cases[] = {
        {"140 zeros", zeros(140), {{18, 127, 7}, {0, 0, 0}, {0, 0, 0}}},
        {"13 zeros", zeros(13), {{18, 2, 7}}},
        {"8 sevens", std::vector<uint8_t>(8, 7), {{7, 0, 0}, {16, 3, 2}, {7, 0, 0}}},
        {"2 zeros", zeros(2), {{0, 0, 0}, {0, 0, 0}}},
        {"3 zeros", zeros(3), {{17, 0, 3}}},
        {"10 zeros", zeros(10), {{17, 7, 3}}},
        {"11 zeros", zeros(11), {{18, 0, 7}}},
        {"138 zeros", zeros(138), {{18, 127, 7}}},
        {"141 zeros", zeros(141), {{18, 127, 7}, {17, 0, 3}}},
        {"3 fives", {5, 5, 5}, {{5, 0, 0}, {5, 0, 0}, {5, 0, 0}}},
        {"4 fives", {5, 5, 5, 5}, {{5, 0, 0}, {16, 0, 2}}},
        {"7 fives", std::vector<uint8_t>(7, 5), {{5, 0, 0}, {16, 3, 2}}},
        {"9 fives", std::vector<uint8_t>(9, 5), {{5, 0, 0}, {16, 3, 2}, {5, 0, 0}, {5, 0, 0}}},
        {"mixed", {1, 1, 0, 0, 0, 2, 0}, {{1, 0, 0}, {1, 0, 0}, {17, 0, 3}, {2, 0, 0}, {0, 0, 0}}},
    };
    for (const auto& c : cases) {
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> got;
        forEachRunSymbol(c.lengths.data(), static_cast<uint32_t>(c.lengths.size()),
                         [&](uint32_t s, uint32_t e, uint32_t b) { got.emplace_back(s, e, b); });
        EXPECT_EQ(got, c.symbols) << c.name;
    }
}

std::vector<uint8_t> stream(const BitWriter& w) { return std::vector<uint8_t>(w.out, w.out + 4 * w.words); }

TEST(BitWriter, PacksLeastSignificantBitFirstIntoBigEndianWords) {
    std::vector<uint8_t> buffer(4 * kMaxStreamWords);
    BitWriter w;
    startBits(&w, buffer.data());
    EXPECT_TRUE(flushBits(&w));  // nothing pending: nothing stored
    EXPECT_EQ(w.words, 0u);
    putBits(&w, 1, 1);
    putBits(&w, 0xFFFF0, 3);  // only the low 3 bits (000) count
    putBits(&w, 0x5, 3);      // bits 4..6
    putBits(&w, 0, 21);       // up to bit 27
    putBits(&w, 0xABC, 12);   // bits 28..31, then 8 bits of the next word
    EXPECT_EQ(w.words, 1u);
    EXPECT_TRUE(flushBits(&w));
    EXPECT_EQ(stream(w), std::vector<uint8_t>({0xC0, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0xAB}));
}

TEST(BitWriter, HoldsAtMost1024Words) {
    std::vector<uint8_t> buffer(4 * kMaxStreamWords);
    struct Case {
        uint32_t bits;
        bool putsOk;
        bool flushOk;
    };
    const Case cases[] = {
        {32 * 1024, true, true},       // exactly full
        {32 * 1024 + 1, true, false},  // one bit more: the flush would need word 1025
        {32 * 1025, false, false},     // the word 1025 fills during putBits
    };
    for (const auto& c : cases) {
        BitWriter w;
        startBits(&w, buffer.data());
        bool ok = true;
        for (uint32_t i = 0; i < c.bits; ++i) ok &= putBits(&w, 1, 1);
        EXPECT_EQ(ok, c.putsOk) << c.bits;
        EXPECT_EQ(flushBits(&w), c.flushOk) << c.bits;
        EXPECT_EQ(w.words, kMaxStreamWords) << c.bits;
    }
}

// Boundaries of the RFC 1951 tables (section 3.2.5).
TEST(LengthDistance, MapsValuesToTheirCodes) {
    const std::pair<uint32_t, int> lengths[] = {{3, 0},    {10, 7},   {11, 8},   {12, 8},   {13, 9},
                                                {18, 11},  {19, 12},  {130, 23}, {131, 24}, {226, 26},
                                                {227, 27}, {257, 27}, {258, 28}};
    for (auto [len, code] : lengths) EXPECT_EQ(lengthCode(len), code) << len;
    const std::pair<uint32_t, int> distances[] = {
        {1, 0},     {4, 3},     {5, 4},     {6, 4},      {7, 5},      {1024, 19}, {1025, 20},
        {4095, 23}, {4096, 23}, {4097, 24}, {24576, 28}, {24577, 29}, {32768, 29}};
    for (auto [d, code] : distances) EXPECT_EQ(distanceCode(d), code) << d;
}

struct GroupFixture {
    std::unique_ptr<GroupFrequencies> freq = std::make_unique<GroupFrequencies>();
    std::unique_ptr<HuffmanWork> work = std::make_unique<HuffmanWork>();
    std::unique_ptr<GroupCodes> codes = std::make_unique<GroupCodes>();
    GroupFixture() { clearFrequencies(freq.get()); }
    void add(const std::vector<uint8_t>& bytes, const std::vector<uint16_t>& distances) {
        countPieceSymbols(freq.get(), bytes.data(), distances.data(), static_cast<uint32_t>(bytes.size()));
    }
    void build() { buildGroupCodes(*freq, work.get(), codes.get()); }
};

TEST(GroupCodes, CountsSymbolsOfEveryToken) {
    GroupFixture g;
    g.add({'a', 255, 0, 'a'}, {0, 4095, 1, 0});  // a, match 258/4095, match 3/1, a
    g.add({'b'}, {0});
    EXPECT_EQ(g.freq->literalLength['a'], 2);
    EXPECT_EQ(g.freq->literalLength['b'], 1);
    EXPECT_EQ(g.freq->literalLength[285], 1);
    EXPECT_EQ(g.freq->literalLength[257], 1);
    EXPECT_EQ(g.freq->literalLength[256], 2);
    EXPECT_EQ(g.freq->distance[23], 1);
    EXPECT_EQ(g.freq->distance[0], 1);
}

// The one-LF piece: its code table and its piece, bit for bit.
TEST(GroupCodes, EncodesTheOneLineFeedGroup) {
    GroupFixture g;
    g.add({10}, {0});
    g.build();
    const GroupCodes& c = *g.codes;
    EXPECT_EQ(c.literalLength.maxCode, 256);
    EXPECT_EQ(c.literalLength.lengths[10], 1);
    EXPECT_EQ(c.literalLength.lengths[256], 1);
    EXPECT_EQ(c.distance.maxCode, 1);
    EXPECT_EQ(c.codeLength.lengths[1], 1);
    EXPECT_EQ(c.codeLength.lengths[17], 2);
    EXPECT_EQ(c.codeLength.lengths[18], 2);
    EXPECT_EQ(c.lastLengthCode, 17);

    std::vector<uint8_t> buffer(4 * kMaxStreamWords);
    BitWriter w;
    startBits(&w, buffer.data());
    ASSERT_TRUE(encodeCodeTable(&w, c));
    EXPECT_EQ(stream(w),
              std::vector<uint8_t>({0x00, 0x24, 0x38, 0x20, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x1F, 0xFD, 0xD2}));
    startBits(&w, buffer.data());
    const uint8_t lf = 10;
    const uint16_t zero = 0;
    ASSERT_TRUE(encodePiece(&w, c, &lf, &zero, 1));
    EXPECT_EQ(stream(w), std::vector<uint8_t>({0x00, 0x00, 0x00, 0x02}));
}

TEST(GroupCodes, DistanceCodeOfAGroupWithOneOrNoDistance) {
    GroupFixture none;
    none.add({'a', 'b'}, {0, 0});
    none.build();
    EXPECT_EQ(none.codes->distance.maxCode, 1);
    EXPECT_EQ(none.codes->distance.lengths[0], 1);
    EXPECT_EQ(none.codes->distance.lengths[1], 1);

    GroupFixture single;  // every match at distance 5: distance code 4
    single.add({'a', 'b', 'c', 'd', 'e', 2, 0}, {0, 0, 0, 0, 0, 5, 5});
    single.build();
    EXPECT_EQ(single.codes->distance.maxCode, 4);
    for (int s = 0; s < 30; ++s) EXPECT_EQ(single.codes->distance.lengths[s], s == 0 || s == 4 ? 1 : 0) << s;
}

// A piece whose coded form needs more than 1024 words does not fit. Two
// pieces of one letter give it a 1-bit code, so the random bytes take about
// 9 bits each.
TEST(GroupCodes, APieceThatOverflowsDoesNotFit) {
    std::vector<uint8_t> bytes(4096);
    std::vector<uint16_t> distances(4096, 0);
    std::mt19937 rng(1);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    GroupFixture g;
    g.add(std::vector<uint8_t>(4096, 'a'), distances);
    g.add(std::vector<uint8_t>(4096, 'a'), distances);
    g.add(bytes, distances);
    g.build();
    std::vector<uint8_t> buffer(4 * kMaxStreamWords);
    BitWriter w;
    startBits(&w, buffer.data());
    EXPECT_FALSE(encodePiece(&w, *g.codes, bytes.data(), distances.data(), 4096));
    startBits(&w, buffer.data());
    EXPECT_TRUE(encodePiece(&w, *g.codes, bytes.data(), distances.data(), 2000));
}

}  // namespace
}  // namespace norvo::test
