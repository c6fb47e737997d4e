// Unicode into document text, checked against glibc's iconv for the code
// page, against the table file read here on its own, and against Python's
// UTF-8 decoder for malformed input.
#include "engine/core/cp1252.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace norvo {
namespace {

std::string bytesOf(uint32_t cp) {
    uint8_t out[kMaxReplacement];
    const uint32_t n = documentBytesOf(cp, out);
    return std::string(reinterpret_cast<char*>(out), n);
}

// The Windows-1252 byte iconv gives for cp, or "?" when it has none.
std::string iconvByte(iconv_t cd, uint32_t cp) {
    char in[4] = {static_cast<char>(cp & 0xFF), static_cast<char>(cp >> 8 & 0xFF),
                  static_cast<char>(cp >> 16 & 0xFF), 0};
    char out[8];
    char* ip = in;
    char* op = out;
    size_t il = 4, ol = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv drops a few ignorable characters (the tag characters) without a
    // word: Windows-1252 has none of them either.
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op == out) return "?";
    return std::string(out, static_cast<size_t>(op - out));
}

// The rows of a table file: code point and replacement in document bytes,
// the replacement's UTF-8 turned into Windows-1252 by iconv.
std::vector<std::pair<uint32_t, std::string>> readTable(const std::string& text) {
    iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
    std::vector<std::pair<uint32_t, std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        std::string replacement = line.substr(a + 1, b - a - 1), bytes;
        for (size_t i = 0; i < replacement.size();) {
            if (replacement.compare(i, 2, "\\x") == 0) {
                bytes += static_cast<char>(std::stoi(replacement.substr(i + 2, 2), nullptr, 16));
                i += 4;
                continue;
            }
            size_t n = 1;
            while (i + n < replacement.size() &&
                   (static_cast<unsigned char>(replacement[i + n]) & 0xC0) == 0x80)
                ++n;
            std::string piece = replacement.substr(i, n);
            char out[8];
            char* ip = piece.data();
            char* op = out;
            size_t il = piece.size(), ol = sizeof out;
            EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << line;
            bytes.append(out, static_cast<size_t>(op - out));
            i += n;
        }
        rows.emplace_back(static_cast<uint32_t>(std::stoul(line.substr(2, a - 2), nullptr, 16)), bytes);
    }
    iconv_close(cd);
    return rows;
}

TEST(Cp1252, EveryRowOfTheTableAndOfItsSourceGivesItsReplacement) {
    const std::string copy = test::readFile(NORVO_SOURCE_DIR "/data/cp1252-fallback.tsv");
    ASSERT_FALSE(copy.empty());
    // The table the project keeps outside the tree, when this checkout has it.
    const std::string shared = test::readFile(NORVO_SOURCE_DIR "/../shared/text/cp1252-fallback.tsv");
    if (!shared.empty()) {
        EXPECT_EQ(copy, shared);
    }

    const auto rows = readTable(copy);
    ASSERT_EQ(rows.size(), kFallbackRowCount);
    for (const auto& [cp, bytes] : rows) EXPECT_EQ(bytesOf(cp), bytes) << std::hex << cp;
    // The document's own differences from the code page.
    EXPECT_EQ(bytesOf(0x2660), "\x90");
    EXPECT_EQ(bytesOf(0x2666), "\x8D");
    EXPECT_EQ(bytesOf(0x017D), "Z");
}

TEST(Cp1252, EveryOtherCharacterIsItsCodePageByteOrAQuestionMark) {
    iconv_t cd = iconv_open("WINDOWS-1252", "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    const auto rows = readTable(test::readFile(NORVO_SOURCE_DIR "/data/cp1252-fallback.tsv"));
    size_t next = 0;
    for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        while (next < rows.size() && rows[next].first < cp) ++next;
        if (next < rows.size() && rows[next].first == cp) continue;
        ASSERT_EQ(bytesOf(cp), iconvByte(cd, cp)) << std::hex << cp;
    }
    iconv_close(cd);
}

// Decodes bytes in one go, as the document would show them.
std::string decodeAll(const std::string& bytes) {
    Utf8Decoder d{};
    std::string out;
    uint8_t buf[kUtf8FeedCapacity];
    for (unsigned char b : bytes) out.append(reinterpret_cast<char*>(buf), feedUtf8(&d, b, buf));
    out.append(reinterpret_cast<char*>(buf), finishUtf8(&d, buf));
    return out;
}

TEST(Utf8Decoder, MalformedSequencesBecomeOneMarkPerMaximalSubpart) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xE2\x80\x94", "\x97"},      // em dash
        {"\xF0\x9F\x98\x80", "?"},     // outside the code page
        {"\xE2\x80<b>", "?<b>"},       // truncated before markup
        {"\xC3", "?"},                 // truncated at the end
        {"\x80\xBF", "??"},            // lone continuations
        {"\xC0\xAF", "??"},            // overlong
        {"\xED\xA0\x80", "???"},       // surrogate
        {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"\xF5", "?"},
        // The Unicode standard's example of maximal subparts.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a???b?c??d"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeAll(c.in), c.out) << c.in;
}

TEST(Utf8Decoder, AgreesWithPythonOnRandomBytes) {
    std::mt19937 rng(12345);
    const std::string pieces[] = {
        "a",        "<",    "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\xC3", "\xE2\x80",
        "\xF0\x9F", "\x80", "\xBF",     "\xED\xA0\x80", "\xF4\x90",         "\xFF", "\xC0"};
    std::string input;
    std::vector<size_t> ends;
    for (int s = 0; s < 3000; ++s) {
        const int n = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < n; ++k) input += pieces[rng() % std::size(pieces)];
        ends.push_back(input.size());
    }
    test::TempFolder dir("utf8");
    ASSERT_TRUE(dir.ok());
    const std::string in = dir / "in", out = dir / "out";
    std::string lengths;
    size_t start = 0;
    for (size_t e : ends) {
        lengths += std::to_string(e - start) + "\n";
        start = e;
    }
    test::writeFile(in, input);
    test::writeFile(in + ".lengths", lengths);
    const std::string script =
        "import sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "out, at = [], 0\n"
        "for n in open(sys.argv[1] + '.lengths').read().split():\n"
        "    n = int(n)\n"
        "    out.append(' '.join('%x' % ord(c) for c in data[at:at + n].decode('utf-8', 'replace')))\n"
        "    at += n\n"
        "open(sys.argv[2], 'w').write('\\n'.join(out) + '\\n')\n";
    test::writeFile(dir / "decode.py", script);
    ASSERT_EQ(system(("python3 " + dir / "decode.py" + " " + in + " " + out).c_str()), 0);
    std::istringstream expected(test::readFile(out));
    start = 0;
    for (size_t e : ends) {
        std::string line;
        std::getline(expected, line);
        std::istringstream cps(line);
        std::string want, hex;
        while (cps >> hex) {
            const uint32_t cp = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
            want += cp == 0xFFFD ? "?" : bytesOf(cp);
        }
        ASSERT_EQ(decodeAll(input.substr(start, e - start)), want) << line;
        start = e;
    }
}

TEST(Utf8Decoder, ValidityTestNeedsOneMultibyteCharacterAndNoMalformedByte) {
    const struct {
        const char* in;
        bool valid, multibyte;
    } cases[] = {
        {"plain", true, false},
        {"caf\xC3\xA9", true, true},
        {"caf\xE9!", false, false},
        {"\xC3", true, false},  // incomplete: the next call may finish it
    };
    for (const auto& c : cases) {
        Utf8Decoder d{};
        bool multibyte = false;
        const std::string s = c.in;
        EXPECT_EQ(continuesValidUtf8(&d, reinterpret_cast<const uint8_t*>(s.data()),
                                     static_cast<uint32_t>(s.size()), &multibyte),
                  c.valid)
            << s;
        EXPECT_EQ(multibyte, c.multibyte) << s;
    }
}

}  // namespace
}  // namespace norvo
