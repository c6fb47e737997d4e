// The byte-level text primitives the engine's readers share.
//
// Text is handled as single bytes. White space is the six bytes 0x09-0x0D
// and 0x20; no byte above 0x7F is white space. Case folding maps the ASCII
// capitals A-Z to a-z and leaves every other byte as it is, so names and
// keywords compare the same whatever the document character set.
#pragma once

#include <cstdint>
#include <cstring>

namespace norvo {

// True for the bytes 0x09-0x0D and 0x20. Takes the readers' int values, so
// the end-of-input value -1 is not white space.
constexpr bool isWhiteSpace(int c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// A-Z to a-z; every other value (the end-of-input value included) unchanged.
constexpr int foldCase(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
constexpr char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The length of s, but no more than limit; never reads s[limit] or beyond.
inline uint32_t boundedLength(const char* s, uint32_t limit) {
    uint32_t n = 0;
    while (n < limit && s[n] != 0) ++n;
    return n;
}

// Copies at most limit characters of source to out and terminates it (out
// holds limit + 1 bytes); the number copied.
inline uint32_t copyBounded(char* out, const char* source, uint32_t limit) {
    const uint32_t n = boundedLength(source, limit);
    std::memcpy(out, source, n);
    out[n] = 0;
    return n;
}

}  // namespace norvo
