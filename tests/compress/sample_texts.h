// Texts for compressor tests: generated ones of several kinds, and real
// files found on the machine.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace norvo::test {

inline std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Bytes from a small alphabet: many short matches.
inline std::string lowEntropy(size_t n, uint32_t seed, int alphabet = 4) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>('a' + rng() % static_cast<uint32_t>(alphabet));
    return s;
}

// Words, spaces, punctuation and line feeds, in the proportions of prose.
inline std::string englishLike(size_t n, uint32_t seed) {
    static const char* words[] = {
        "the",    "of",    "and",    "to",         "in",      "a",       "is",       "that",       "for",
        "it",     "as",    "was",    "with",       "be",      "by",      "on",       "not",        "he",
        "this",   "are",   "or",     "his",        "from",    "at",      "which",    "but",        "have",
        "an",     "they",  "you",    "were",       "their",   "one",     "all",      "we",         "can",
        "her",    "has",   "there",  "been",       "if",      "more",    "when",     "will",       "would",
        "who",    "so",    "no",     "license",    "work",    "program", "software", "distribute", "copy",
        "modify", "terms", "source", "conditions", "Section", "covered", "notice",   "permission"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof words[0])];
        uint32_t r = rng() % 20;
        s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    s.resize(n);
    return s;
}

// Runs of random bytes with random lengths, some longer than a match.
inline std::string longRuns(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s.append(1 + rng() % 700, static_cast<char>(rng() & 0xFF));
    s.resize(n);
    return s;
}

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::string();
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Real texts that are on every Debian system with a compiler; the ones
// missing here are left out.
inline std::vector<std::pair<std::string, std::string>> realTexts() {
    static const char* paths[] = {
        "/usr/share/common-licenses/GPL-3",
        "/usr/share/common-licenses/GPL-2",
        "/usr/share/common-licenses/Apache-2.0",
        "/usr/share/common-licenses/Artistic",
        "/usr/share/common-licenses/LGPL-2.1",
        "/usr/include/stdio.h",
        "/usr/include/stdlib.h",
        "/usr/include/unistd.h",
        "/usr/include/zlib.h",
        "/usr/include/elf.h",
    };
    std::vector<std::pair<std::string, std::string>> texts;
    for (const char* p : paths) {
        std::string t = readFile(p);
        if (!t.empty()) texts.emplace_back(p, t);
    }
    return texts;
}

}  // namespace norvo::test
