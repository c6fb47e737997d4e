/*
 * Turns document text into UTF-8 one byte at a time: each byte is mapped to a code point, which is
 * then appended as one to three bytes. No state is kept between bytes.
 */
#include "viewer/cp1252.h"

namespace norvo::viewer {

namespace {

// byte 0x80..0x9F -> code point; 0x8D..0x90 are the suits diamond, club, heart, spade
constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x2666, 0x2663, 0x2665,
                                0x2660, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

// Only 0x80..0x9F go through the table; the other bytes equal their code points.
uint32_t codePointOf(uint8_t byte) { return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte; }

void appendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Three bytes are enough for the table's 16-bit values: byte 0x80 is 0x20AC and becomes E2
        // 82 AC.
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string textToUtf8(const uint8_t* text, uint32_t length) {
    std::string out;
    out.reserve(length + length / 8);
    for (uint32_t i = 0; i < length; ++i) appendUtf8(&out, codePointOf(text[i]));
    return out;
}

}  // namespace norvo::viewer
