// The document text's character set, Windows-1252 with the four card suits at
// 0x8D..0x90, written out as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace norvo::viewer {

// The Unicode code point of a text byte. The two bytes Windows-1252 leaves
// undefined (0x81, 0x9D) keep their own value as a C1 control.
uint32_t codePointOf(uint8_t byte);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string* out, uint32_t codePoint);

// The UTF-8 form of length text bytes.
std::string textToUtf8(const uint8_t* text, uint32_t length);

}  // namespace norvo::viewer
