#include "engine/compress/match_finder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/compress/sample_texts.h"

namespace norvo::test {
namespace {

struct Token {
    int length;  // 0 for a literal
    int value;   // the literal byte, or the distance
    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) {
    if (t.length == 0) return os << "lit(" << t.value << ")";
    return os << "match(" << t.length << "," << t.value << ")";
}

Token lit(char c) { return {0, static_cast<uint8_t>(c)}; }
Token match(int length, int distance) { return {length, distance}; }

std::vector<Token> tokenize(const std::string& piece) {
    auto tables = std::make_unique<MatchTables>();
    std::vector<uint8_t> bytes(piece.size());
    std::vector<uint16_t> distances(piece.size());
    uint32_t n =
        tokenizePiece(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<uint32_t>(piece.size()),
                      tables.get(), bytes.data(), distances.data());
    std::vector<Token> out;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(distances[i] == 0 ? Token{0, bytes[i]} : Token{bytes[i] + 3, distances[i]});
    return out;
}

// The parse written down step by step as the format describes it, with none
// of the encoder's shortcuts (no early exits, a fresh search at every step).
std::vector<Token> referenceTokenize(const std::string& piece) {
    const auto* b = reinterpret_cast<const uint8_t*>(piece.data());
    const int n = static_cast<int>(piece.size());
    std::vector<int> head(8192, 0), chain(n, 0);
    auto hash = [&](int p) { return ((((b[p] & 0x7F) << 3) ^ b[p + 1]) << 3) ^ b[p + 2]; };
    auto insert = [&](int p) {
        int h = hash(p);
        if (head[h] != 0) chain[p] = head[h];
        head[h] = p + 1;
    };
    auto longest = [&](int p, int* found) {
        int limit = std::min(258, n - p), best = 2;
        for (int c = head[hash(p)], examined = 0; c != 0 && examined < 384; c = chain[c - 1]) {
            examined += 1;
            int q = c - 1;
            if (b[q] == b[p] && b[q + 1] == b[p + 1] && b[q + 2] == b[p + 2]) {
                int len = 3;
                while (len < limit && b[q + len] == b[p + len]) len += 1;
                if (len > best) best = len, *found = q;
            }
        }
        return best;
    };
    std::vector<Token> out;
    int p = 0;
    while (p < n - 2) {
        int q1 = -1, q2 = -1;
        int len1 = longest(p, &q1);
        insert(p);
        if (q1 < 0) {
            out.push_back({0, b[p++]});
            continue;
        }
        if (len1 <= 128 && p + 1 <= n - 3) {
            int len2 = longest(p + 1, &q2);
            if (q2 >= 0 && len2 > len1) {
                out.push_back({0, b[p++]});
                continue;
            }
        }
        out.push_back({len1, p - q1});
        int m = std::min(len1, n - 2 - p);
        for (int i = 1; i < m; ++i) insert(p + i);
        p += len1;
    }
    while (p < n) out.push_back({0, b[p++]});
    return out;
}

struct ParseCase {
    const char* name;
    std::string piece;
    std::vector<Token> tokens;
};

TEST(MatchFinder, ParsesTheDescribedExamples) {
    std::vector<Token> equalBytes{lit('x')};
    for (int i = 0; i < 15; ++i) equalBytes.push_back(match(258, 1));
    equalBytes.push_back(match(225, 1));

    const ParseCase cases[] = {
        {"one byte", "a", {lit('a')}},
        {"two bytes", "aa", {lit('a'), lit('a')}},
        {"three equal bytes have nothing to refer to", "aaa", {lit('a'), lit('a'), lit('a')}},
        {"4096 equal bytes", std::string(4096, 'x'), equalBytes},
        {"abcabcabc", "abcabcabc", {lit('a'), lit('b'), lit('c'), match(6, 3)}},
        // At "abcdQ" the match abc (from 0) ties with bcd (from 4) at p + 1:
        // the match at p is kept.
        {"look-ahead tie keeps the match",
         "abcYbcdZabcdQ",
         {lit('a'), lit('b'), lit('c'), lit('Y'), lit('b'), lit('c'), lit('d'), lit('Z'), match(3, 8),
          lit('d'), lit('Q')}},
        // Here bcde at p + 1 is longer than abc at p: a literal goes first.
        {"look-ahead finds a longer match",
         "abcYbcdeZabcdeQ",
         {lit('a'), lit('b'), lit('c'), lit('Y'), lit('b'), lit('c'), lit('d'), lit('e'), lit('Z'), lit('a'),
          match(4, 6), lit('Q')}},
        // Two candidates of length 4: the nearer one wins.
        {"nearest of equal matches",
         "wxyz1wxyz2wxyz",
         {lit('w'), lit('x'), lit('y'), lit('z'), lit('1'), match(4, 5), lit('2'), match(4, 5)}},
        // The match may overlap its own output.
        {"overlapping match", "abababababX", {lit('a'), lit('b'), match(8, 2), lit('X')}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenize(c.piece), c.tokens) << c.name;
        EXPECT_EQ(referenceTokenize(c.piece), c.tokens) << c.name;
    }
}

// A match of 129 bytes is taken at once; one of 128 is checked against p + 1,
// where a longer match begins. The piece: R[0..k) '#', then R[1..200) '%',
// then R; at the last copy p matches the first copy for k bytes and p + 1
// the second copy for 199 bytes.
TEST(MatchFinder, LooksAheadOnlyForMatchesOfAtMost128Bytes) {
    std::string r = randomBytes(200, 7);
    for (int k : {128, 129}) {
        std::string piece = r.substr(0, k) + "#" + r.substr(1) + "%";
        const int start = static_cast<int>(piece.size());
        piece += r;
        std::vector<Token> tokens = tokenize(piece);
        ASSERT_EQ(tokens, referenceTokenize(piece)) << k;
        // Find the token that starts at the last copy.
        int pos = 0;
        size_t i = 0;
        while (pos < start) pos += tokens[i].length == 0 ? 1 : tokens[i].length, ++i;
        ASSERT_EQ(pos, start) << k;
        if (k == 129) {
            EXPECT_EQ(tokens[i], match(129, start)) << k;
        } else {
            EXPECT_EQ(tokens[i], lit(r[0])) << k;
            EXPECT_EQ(tokens[i + 1], match(199, start - k)) << k;
        }
    }
}

// The encoder's shortcuts in the search must not change a single token, and
// every token must reproduce the piece.
TEST(MatchFinder, MatchesTheStepByStepParseOnManyPieces) {
    std::vector<std::string> pieces;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        pieces.push_back(randomBytes(4096, seed));
        pieces.push_back(lowEntropy(4096, seed, 2));
        pieces.push_back(lowEntropy(4096, seed, 5));
        pieces.push_back(englishLike(4096, seed));
        pieces.push_back(longRuns(4096, seed));
        pieces.push_back(englishLike(1 + seed * 977, seed));
    }
    std::string period;
    for (int i = 0; i < 4096; ++i) period += static_cast<char>("abcdefg"[i % 7]);
    pieces.push_back(period);
    for (const auto& [path, text] : realTexts()) pieces.push_back(text.substr(0, 4096));

    for (size_t k = 0; k < pieces.size(); ++k) {
        const std::string& piece = pieces[k];
        std::vector<Token> tokens = tokenize(piece);
        ASSERT_EQ(tokens, referenceTokenize(piece)) << "piece " << k;
        std::string rebuilt;
        for (const Token& t : tokens) {
            if (t.length == 0) {
                rebuilt += static_cast<char>(t.value);
                continue;
            }
            ASSERT_GE(t.length, 3);
            ASSERT_LE(t.length, 258);
            ASSERT_GE(t.value, 1);
            ASSERT_LE(static_cast<size_t>(t.value), rebuilt.size());
            for (int i = 0; i < t.length; ++i) rebuilt += rebuilt[rebuilt.size() - t.value];
        }
        EXPECT_EQ(rebuilt, piece) << "piece " << k;
    }
}

// The tables start empty for every piece, whatever the previous piece left.
TEST(MatchFinder, EachPieceStartsWithEmptyTables) {
    auto tables = std::make_unique<MatchTables>();
    std::vector<uint8_t> bytes(4096);
    std::vector<uint16_t> distances(4096);
    const std::string first = englishLike(4096, 11);
    tokenizePiece(reinterpret_cast<const uint8_t*>(first.data()), 4096, tables.get(), bytes.data(),
                  distances.data());
    const std::string second = "the cat";
    uint32_t n = tokenizePiece(reinterpret_cast<const uint8_t*>(second.data()), 7, tables.get(), bytes.data(),
                               distances.data());
    ASSERT_EQ(n, 7u);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(distances[i], 0) << i;
}

}  // namespace
}  // namespace norvo::test
