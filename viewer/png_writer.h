// One-bit document bitmaps as PNG images, for pages that need no other file.
//
// The PNG is a one-bit greyscale image (0 black, 1 white, the opposite of the
// bitmap's bits) whose zlib stream uses stored deflate blocks only: the
// images are small and a browser inflates them at once, so no compressor is
// needed. The chunks carry their CRC-32 and the stream its Adler-32.
//
// REFERENCES: PNG (ISO/IEC 15948), RFC 1950 (zlib), RFC 1951 section 3.2.4
// (stored blocks), RFC 4648 (base64).
#pragma once

#include <cstdint>
#include <string>

namespace norvo::viewer {

// The PNG file of a bitmap: its rows of rowBytes bytes, top row first, bit
// 7 of a byte the leftmost pixel, 1 black.
std::string pngFromBitmap(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t rowBytes);

std::string base64(const std::string& bytes);

// CRC-32 (the PNG and zlib polynomial) of n bytes, continuing from crc.
uint32_t crc32Of(uint32_t crc, const uint8_t* p, size_t n);

}  // namespace norvo::viewer
