#include "engine/core/cp1252.h"

#include <cstring>

namespace norvo {

namespace {

// Windows-1252 bytes 0x80..0x9F by the character each stands for; 0 where
// the code page leaves the byte undefined.
const uint16_t kHighCharacters[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The document's own bytes for the four card suits, which Windows-1252
// lacks: diamond, club, heart, spade from 0x8D on.
constexpr uint8_t kFirstSuitByte = 0x8D;
const uint16_t kSuits[4] = {0x2666, 0x2663, 0x2665, 0x2660};

const FallbackRow* findRow(uint32_t cp) {
    uint32_t lo = 0, hi = kFallbackRowCount;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (kFallbackRows[mid].codePoint < cp) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < kFallbackRowCount && kFallbackRows[lo].codePoint == cp ? &kFallbackRows[lo] : nullptr;
}

// Starts a sequence at lead byte b: the continuation count and the range
// of the first continuation byte (well-formed sequences of the Unicode
// standard). False for a byte that cannot begin a sequence.
bool startSequence(Utf8Decoder* d, uint8_t b) {
    d->low = 0x80;
    d->high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        d->remaining = 1;
        d->value = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
        d->remaining = 2;
        d->value = b & 0x0Fu;
        if (b == 0xE0) d->low = 0xA0;
        if (b == 0xED) d->high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        d->remaining = 3;
        d->value = b & 0x07u;
        if (b == 0xF0) d->low = 0x90;
        if (b == 0xF4) d->high = 0x8F;
    } else {
        return false;
    }
    return true;
}

}  // namespace

uint32_t documentBytesOf(uint32_t cp, uint8_t out[kMaxReplacement]) {
    if (const FallbackRow* row = findRow(cp)) {
        for (uint32_t i = 0; i < row->length; ++i) out[i] = row->bytes[i];
        return row->length;
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    for (uint32_t i = 0; i < 32; ++i) {
        if (kHighCharacters[i] != 0 && kHighCharacters[i] == cp) {
            out[0] = static_cast<uint8_t>(0x80 + i);
            return 1;
        }
    }
    out[0] = '?';
    return 1;
}

uint32_t characterOfDocumentByte(uint8_t byte) {
    if (byte < 0x80 || byte >= 0xA0) return byte;
    if (byte >= kFirstSuitByte && byte < kFirstSuitByte + 4) return kSuits[byte - kFirstSuitByte];
    const uint16_t cp = kHighCharacters[byte - 0x80];
    return cp != 0 ? cp : byte;
}

uint32_t encodeUtf8(uint32_t cp, uint8_t out[kMaxUtf8Length]) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | cp >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | cp >> 12);
        out[1] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | cp >> 18);
    out[1] = static_cast<uint8_t>(0x80 | (cp >> 12 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp >> 6 & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

uint32_t feedUtf8(Utf8Decoder* d, uint8_t byte, uint8_t out[kUtf8FeedCapacity]) {
    uint32_t n = 0;
    if (d->remaining > 0) {
        if (byte >= d->low && byte <= d->high) {
            d->value = d->value << 6 | (byte & 0x3Fu);
            d->low = 0x80;
            d->high = 0xBF;
            if (--d->remaining > 0) return 0;
            return documentBytesOf(d->value, out);
        }
        // The sequence so far is one maximal subpart; the byte starts anew.
        d->remaining = 0;
        out[n++] = '?';
    }
    if (byte < 0x80) return n + documentBytesOf(byte, out + n);
    if (!startSequence(d, byte)) out[n++] = '?';
    return n;
}

uint32_t finishUtf8(Utf8Decoder* d, uint8_t out[1]) {
    if (d->remaining == 0) return 0;
    d->remaining = 0;
    out[0] = '?';
    return 1;
}

bool continuesValidUtf8(Utf8Decoder* d, const uint8_t* bytes, uint32_t length, bool* multibyte) {
    constexpr uint64_t kHighBits = 0x8080808080808080u;
    for (uint32_t i = 0; i < length; ++i) {
        // Between characters, whole words of ASCII are passed over at once:
        // a long text in ASCII is read to its end before it is found not UTF-8.
        if (d->remaining == 0) {
            uint64_t word;
            while (length - i >= sizeof word) {
                std::memcpy(&word, bytes + i, sizeof word);
                if ((word & kHighBits) != 0) break;
                i += sizeof word;
            }
            if (i == length) break;
        }
        const uint8_t b = bytes[i];
        if (d->remaining > 0) {
            if (b < d->low || b > d->high) return false;
            d->low = 0x80;
            d->high = 0xBF;
            if (--d->remaining == 0) *multibyte = true;
        } else if (b >= 0x80 && !startSequence(d, b)) {
            return false;
        }
    }
    return true;
}

}  // namespace norvo
