/*
 * Covers the way from raw input bytes to document text in two stages. First the form of a text,
 * its encoding and the length of its byte order mark, is found either in memory or by scanning a
 * file through the host, and both ways must agree. Then a TextDecoder set up with such a form
 * turns the text into document bytes piece by piece, keeping unfinished characters between calls
 * until finishText closes the text.
 */
#include "engine/core/text_encoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string documentBytes(uint32_t cp) {
    uint8_t out[kMaxReplacement];
    return std::string(reinterpret_cast<const char*>(out), documentBytesOf(cp, out));
}

// The document text of a whole text of the given form, fed in pieces cut
// at `cut` (every piece boundary must leave the result unchanged).
std::string decodeWhole(TextForm form, const std::string& in, size_t cut) {
    // cut must be above zero, or the loop would not advance. The text is passed with its mark
    // still in front, and the decoder drops those markLength bytes even when they arrive one at a
    // time.
    TextDecoder d;
    initTextDecoder(form, &d);
    std::string out;
    for (size_t at = 0; at < in.size(); at += cut) {
        const std::string piece = in.substr(at, cut);
        std::string buf(decodedCapacity(static_cast<uint32_t>(piece.size())), '\0');
        const uint32_t n = decodeText(&d, bytesOf(piece), static_cast<uint32_t>(piece.size()),
                                      reinterpret_cast<uint8_t*>(buf.data()));
        out += buf.substr(0, n);
    }
    // A character still incomplete after the last piece comes out only here, as a question mark.
    uint8_t end[kTextFinishCapacity];
    out.append(reinterpret_cast<const char*>(end), finishText(&d, end));
    return out;
}

struct FormCase {
    const char* what;
    std::string text;
    TextEncoding encoding;
    uint8_t markLength;
};

// Has to be defined before kForms, whose rows are built from it: objects of one source file are
// initialised in the order of their definitions.
const std::string kAscii(70000, 'a');  // longer than one block of the pre-scan

// Without a mark, a text counts as UTF-8 only if it has a multibyte character and nothing
// malformed or cut off; plain ASCII stays Bytes. A whole mark decides alone, even before malformed
// bytes. In the split row the lead byte lies at offset 65535 and its continuation at 65536. The
// UTF-16 rows give a length because their zero byte would otherwise end the literal.
const FormCase kForms[] = {
    {"empty", "", TextEncoding::Bytes, 0},
    {"ASCII", "plain text\r\n", TextEncoding::Bytes, 0},
    {"UTF-8", "caf\xC3\xA9", TextEncoding::Utf8, 0},
    {"Windows-1252", "caf\xE9", TextEncoding::Bytes, 0},
    {"truncated at the end", "caf\xC3\xA9\xE2\x80", TextEncoding::Bytes, 0},
    {"UTF-8 mark",
     "\xEF\xBB\xBF"
     "abc",
     TextEncoding::Utf8, 3},
    {"mark, then malformed", "\xEF\xBB\xBF\xE9", TextEncoding::Utf8, 3},
    {"half a mark", "\xEF\xBB", TextEncoding::Bytes, 0},
    {"UTF-16LE mark",
     std::string("\xFF\xFE"
                 "a\0",
                 4),
     TextEncoding::Utf16LE, 2},
    {"UTF-16BE mark", std::string("\xFE\xFF\0a", 4), TextEncoding::Utf16BE, 2},
    // Whole words of ASCII are skipped: the one character that decides
    // lies at every alignment, past the first block of the pre-scan.
    {"multibyte after long ASCII", kAscii + "\xC3\xA9", TextEncoding::Utf8, 0},
    {"multibyte after long ASCII, odd", kAscii + "abc\xE2\x82\xAC", TextEncoding::Utf8, 0},
    {"split across the scan's blocks", std::string(65535, 'a') + "\xC3\xA9", TextEncoding::Utf8, 0},
    {"malformed after long ASCII", kAscii + "\xC3\xA9" + "abcdefgh" + "\x80", TextEncoding::Bytes, 0},
    {"lone lead at the end of long ASCII", kAscii + "\xC3\xA9" + "1234567\xC3", TextEncoding::Bytes, 0},
    {"long ASCII only", kAscii, TextEncoding::Bytes, 0},
};

TEST(TextForm, InMemoryAndByThePreScanOfAFile) {
    for (const FormCase& c : kForms) {
        SCOPED_TRACE(c.what);
        const TextForm memory = textFormOf(bytesOf(c.text), static_cast<uint32_t>(c.text.size()));
        EXPECT_EQ(memory.encoding, c.encoding);
        EXPECT_EQ(memory.markLength, c.markLength);

        TestHost host;
        host.setFile("t", c.text);
        const HostCallbacks* cb = host.callbacks();
        FileHandle h = cb->open(cb->userData, "t", OpenExisting);
        TextForm scanned{};
        ASSERT_TRUE(scanTextForm(cb, h, &scanned));
        cb->close(cb->userData, h);
        EXPECT_EQ(scanned.encoding, c.encoding);
        EXPECT_EQ(scanned.markLength, c.markLength);
        EXPECT_EQ(host.leftovers(), "");
    }
}

TEST(TextForm, AFailedHostCallFailsThePreScan) {
    // The one multibyte character stands at the very end, so the scan cannot settle the form
    // before it has read the whole file.
    const std::string text = std::string(150000, 'a') + "\xC3\xA9";
    auto scan = [&](TestHost& host) {
        host.setFile("t", text);
        const HostCallbacks* cb = host.callbacks();
        FileHandle h = cb->open(cb->userData, "t", OpenExisting);
        TextForm form{};
        const bool ok = scanTextForm(cb, h, &form);
        cb->close(cb->userData, h);
        EXPECT_EQ(host.leftovers(), "");
        return ok;
    };
    // The scan has to succeed without faults first; otherwise the failures expected in the sweep
    // would prove nothing.
    TestHost clean;
    ASSERT_TRUE(scan(clean));
    sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault},
                [&](TestHost& host, const FaultKind&, int) { EXPECT_FALSE(scan(host)); });
}

TEST(Utf16Decoder, PairsJoinAndUnpairedSurrogatesBecomeOneMarkEach) {
    // Code units, little-endian; the big-endian text is the same units swapped.
    const std::string pair = documentBytes(0x1F600);
    // A pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 for D83D DE00. A high surrogate
    // without its low half gives one mark and the next unit is then read afresh, so D800 D83D DE00
    // is a mark and a pair. In the table row 0xFEFF stands past the mark and yields no output.
    const struct {
        const char* what;
        std::vector<uint16_t> units;
        bool oddByte;
        std::string out;
    } cases[] = {
        {"code page", {'Z', 0xEB, 0x20AC, 0x2014}, false, "Z\xEB\x80\x97"},
        {"table rows", {0x2660, 0x017D, 0xFEFF, 0x0141}, false, "\x90ZL"},
        {"pair", {0xD83D, 0xDE00}, false, pair},
        {"high before a character", {0xD83D, 'a'}, false, "?a"},
        {"high before a high and its pair", {0xD800, 0xD83D, 0xDE00}, false, "?" + pair},
        {"lone low", {'a', 0xDE00, 'b'}, false, "a?b"},
        {"high at the end", {'a', 0xD83D}, false, "a?"},
        {"a last byte of no unit", {'a'}, true, "a?"},
        {"high and a last byte", {0xD83D}, true, "??"},
        {"zero", {'a', 0, 'b'}, false, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string le = "\xFF\xFE", be = "\xFE\xFF";
        for (uint16_t u : c.units) {
            le += static_cast<char>(u & 0xFF);
            le += static_cast<char>(u >> 8);
            be += static_cast<char>(u >> 8);
            be += static_cast<char>(u & 0xFF);
        }
        // One byte more is half a unit in either byte order and has to give a mark of its own.
        if (c.oddByte) le += 'x', be += 'x';
        // A cut of 1 splits each unit, a cut of 3 ends inside a unit at every other boundary, and
        // the full size passes the text in one piece.
        for (size_t cut : {size_t{1}, size_t{3}, le.size()}) {
            EXPECT_EQ(decodeWhole({TextEncoding::Utf16LE, 2}, le, cut), c.out) << cut;
            EXPECT_EQ(decodeWhole({TextEncoding::Utf16BE, 2}, be, cut), c.out) << cut;
        }
    }
}

// No piece of any text, after any earlier piece, needs more room than
// decodedCapacity gives; a text of bytes passes unchanged.
TEST(TextDecoder, RandomPiecesStayWithinTheirCapacity) {
    // The fixed seed makes a failing run repeatable.
    std::mt19937 rng(7);
    const std::string atoms[] = {"a",    "\xC3",         "\xA9",     "\xE2\x80",    "\xF0\x9F\x98",
                                 "\x80", "\xFF",         "\xD8",     "\xDE",        "\x00",
                                 "\x3D", "\xEF\xBB\xBF", "\xC3\xA9", "\xE2\x84\xA2"};
    for (TextEncoding e :
         {TextEncoding::Bytes, TextEncoding::Utf8, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
        // One decoder takes all 3000 pieces, so each may begin with a character left unfinished by
        // the one before. The mark length of 0 keeps it from dropping bytes at the start.
        TextDecoder d;
        initTextDecoder({e, 0}, &d);
        std::string all, out;
        for (int round = 0; round < 3000; ++round) {
            std::string piece;
            const int n = static_cast<int>(rng() % 6);
            for (int k = 0; k < n; ++k) piece += atoms[rng() % std::size(atoms)];
            const uint32_t room = decodedCapacity(static_cast<uint32_t>(piece.size()));
            // The 64 bytes past the room are a guard: the returned count alone would not reveal a
            // write beyond the capacity.
            std::string buf(room + 64, '\x55');
            const uint32_t written = decodeText(&d, bytesOf(piece), static_cast<uint32_t>(piece.size()),
                                                reinterpret_cast<uint8_t*>(buf.data()));
            ASSERT_LE(written, room);
            ASSERT_EQ(buf.substr(room), std::string(64, '\x55'));
            all += piece;
            out += buf.substr(0, written);
        }
        if (e == TextEncoding::Bytes) {
            // finishText is not called, so this also shows that plain bytes are passed on at once
            // and not held back.
            EXPECT_EQ(out, all);
        }
    }
}

}  // namespace
}  // namespace norvo::test
