// Turns the table of replacements for characters that Windows-1252 lacks
// (data/cp1252-fallback.tsv) into the engine's sorted array of rows.
//
// Each line of the table is "U+XXXX<TAB>replacement<TAB>name"; lines that
// start with "#" are comments. The replacement is UTF-8 text of characters
// Windows-1252 has, and \xHH stands for the document byte HH. The output is
// a C++ source that defines kFallbackRows and kFallbackRowCount.
// Usage: make_cp1252_table TABLE.tsv OUT.cpp
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(int line, const std::string& why) {
    std::cerr << "make_cp1252_table: line " << line << ": " << why << "\n";
    std::exit(1);
}

// The Windows-1252 byte of a code point, or -1 when it has none.
int windows1252(uint32_t cp) {
    static const uint16_t high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (high[i] != 0 && high[i] == cp) return 0x80 + i;
    return -1;
}

// The document bytes of a replacement as the table writes it.
std::string documentBytes(const std::string& text, int line) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 4;
            continue;
        }
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c, n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, n = 3;
        } else {
            cp = c & 0x07, n = 4;
        }
        if (i + n > text.size()) fail(line, "truncated UTF-8");
        for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const int b = windows1252(cp);
        if (b < 0) fail(line, "replacement has a character Windows-1252 lacks");
        out += static_cast<char>(b);
        i += n;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_cp1252_table TABLE.tsv OUT.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) fail(0, std::string("cannot read ") + argv[1]);
    std::map<uint32_t, std::string> rows;
    std::string text;
    size_t longest = 0;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.empty() || text[0] == '#') continue;
        const size_t tab1 = text.find('\t'), tab2 = text.find('\t', tab1 + 1);
        if (text.compare(0, 2, "U+") != 0 || tab1 == std::string::npos || tab2 == std::string::npos)
            fail(line, "not a row");
        const uint32_t cp = static_cast<uint32_t>(std::stoul(text.substr(2, tab1 - 2), nullptr, 16));
        if (!rows.emplace(cp, documentBytes(text.substr(tab1 + 1, tab2 - tab1 - 1), line)).second)
            fail(line, "code point listed twice");
        longest = std::max(longest, rows[cp].size());
    }
    if (longest > 4) fail(0, "a replacement is longer than 4 bytes");

    std::ostringstream out;
    out << "// Generated from data/cp1252-fallback.tsv by tools/make_cp1252_table.cpp; do not edit.\n"
        << "#include \"engine/core/cp1252.h\"\n\nnamespace norvo {\n\n"
        << "extern const FallbackRow kFallbackRows[] = {\n";
    for (const auto& [cp, bytes] : rows) {
        out << "    {0x" << std::hex << cp << std::dec << ", " << bytes.size() << ", {";
        for (size_t k = 0; k < 4; ++k)
            out << (k ? ", " : "") << (k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0);
        out << "}},\n";
    }
    out << "};\n\nextern const uint32_t kFallbackRowCount = " << rows.size()
        << ";\n\n}  // namespace norvo\n";
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}
