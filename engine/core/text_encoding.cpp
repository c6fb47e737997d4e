/*
 * Decides how a plain text is encoded and turns its bytes into document bytes. The form comes from
 * textFormOf for text in memory or scanTextForm for an open file; both look for a mark first and
 * otherwise test the bytes as UTF-8. That form goes to initTextDecoder, then feedText or
 * decodeText takes the text from its first byte, mark included, and finishText flushes what is
 * left incomplete. State between calls lives in the caller's TextDecoder, so each text needs a
 * freshly initialised one.
 */
#include "engine/core/text_encoding.h"

#include "engine/core/host_io.h"

namespace norvo {

namespace {

// Bytes the pre-scan reads per host call.
constexpr uint32_t kScanBlockSize = 65536;

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Feeds one byte of UTF-16; every second byte completes a code unit.
uint32_t feedUtf16(Utf16Decoder* d, uint8_t byte, uint8_t out[kTextFeedCapacity]) {
    if (!d->hasByte) {
        d->hasByte = true;
        d->byte = byte;
        return 0;
    }
    d->hasByte = false;
    const uint32_t unit = d->bigEndian ? (static_cast<uint32_t>(d->byte) << 8 | byte)
                                       : (static_cast<uint32_t>(byte) << 8 | d->byte);
    uint32_t n = 0;
    // Zero can stand for "none" because a stored high surrogate is at least 0xD800.
    if (d->high != 0) {
        if (isLowSurrogate(unit)) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            const uint32_t cp = 0x10000 + ((static_cast<uint32_t>(d->high) - 0xD800) << 10) + (unit - 0xDC00);
            d->high = 0;
            return documentBytesOf(cp, out);
        }
        // The current unit is not consumed by the broken pair: it goes on below and may itself be
        // a new high surrogate, so one call can write a "?" and a character.
        d->high = 0;
        out[n++] = '?';  // the high surrogate had no pair
    }
    if (isHighSurrogate(unit)) {
        d->high = static_cast<uint16_t>(unit);
        return n;
    }
    if (isLowSurrogate(unit)) {
        out[n++] = '?';
        return n;
    }
    return n + documentBytesOf(unit, out + n);
}

}  // namespace

TextForm markedForm(const uint8_t* head, uint32_t length) {
    if (length >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) return {TextEncoding::Utf8, 3};
    if (length >= 2 && head[0] == 0xFF && head[1] == 0xFE) return {TextEncoding::Utf16LE, 2};
    if (length >= 2 && head[0] == 0xFE && head[1] == 0xFF) return {TextEncoding::Utf16BE, 2};
    return {TextEncoding::Bytes, 0};
}

TextForm textFormOf(const uint8_t* bytes, uint32_t length) {
    const TextForm marked = markedForm(bytes, length);
    if (marked.encoding != TextEncoding::Bytes) return marked;
    Utf8Decoder d{};
    bool multibyte = false;
    // A text that stops inside a sequence is not UTF-8, hence the check of remaining.
    const bool valid = continuesValidUtf8(&d, bytes, length, &multibyte) && d.remaining == 0;
    return {valid && multibyte ? TextEncoding::Utf8 : TextEncoding::Bytes, 0};
}

bool scanTextForm(const HostCallbacks* host, FileHandle h, TextForm* form) {
    if (!seekTo(host, h, 0)) return false;
    HostBlock block(host, kScanBlockSize);
    if (!block) return false;
    // Kept across reads, so a sequence split between two blocks is still checked as one.
    Utf8Decoder d{};
    bool multibyte = false;
    for (bool first = true;; first = false) {
        const int32_t n = host->read(host->userData, h, kScanBlockSize, block.get());
        if (n < 0) return false;
        if (first) {
            *form = markedForm(block.bytes(), static_cast<uint32_t>(n));
            if (form->encoding != TextEncoding::Bytes) return true;
        }
        // An empty file ends here on the first pass and comes out as Bytes.
        if (n == 0) break;
        if (!continuesValidUtf8(&d, block.bytes(), static_cast<uint32_t>(n), &multibyte)) {
            *form = {TextEncoding::Bytes, 0};
            return true;
        }
    }
    *form = {d.remaining == 0 && multibyte ? TextEncoding::Utf8 : TextEncoding::Bytes, 0};
    return true;
}

void initTextDecoder(TextForm form, TextDecoder* d) {
    *d = TextDecoder{};
    d->encoding = form.encoding;
    d->skip = form.markLength;
    d->utf16.bigEndian = form.encoding == TextEncoding::Utf16BE;
}

uint32_t feedText(TextDecoder* d, uint8_t byte, uint8_t out[kTextFeedCapacity]) {
    if (d->skip > 0) {
        --d->skip;
        return 0;
    }
    switch (d->encoding) {
        case TextEncoding::Utf8:
            return feedUtf8(&d->utf8, byte, out);
        case TextEncoding::Utf16LE:
        case TextEncoding::Utf16BE:
            return feedUtf16(&d->utf16, byte, out);
        case TextEncoding::Bytes:
            break;
    }
    out[0] = byte;
    return 1;
}

uint32_t decodeText(TextDecoder* d, const uint8_t* bytes, uint32_t length, uint8_t* out) {
    uint32_t n = 0;
    uint32_t i = 0;
    // Nothing is written while skip counts down, so the returned 0 can be ignored; a mark split
    // over two calls is still dropped whole.
    for (; i < length && d->skip > 0; ++i) feedText(d, bytes[i], out + n);
    // Between characters of UTF-8 an ASCII byte is its own document byte,
    // as long as the table (sorted) lists no ASCII character.
    const bool asciiPasses =
        d->encoding == TextEncoding::Utf8 && (kFallbackRowCount == 0 || kFallbackRows[0].codePoint >= 0x80);
    for (; i < length; ++i) {
        const uint8_t b = bytes[i];
        // With a sequence pending, even an ASCII byte must go through the decoder, which has to
        // account for the sequence it cuts short.
        if (asciiPasses && b < 0x80 && d->utf8.remaining == 0) {
            out[n++] = b;
        } else {
            n += feedText(d, b, out + n);
        }
    }
    return n;
}

uint32_t finishText(TextDecoder* d, uint8_t out[kTextFinishCapacity]) {
    if (d->encoding == TextEncoding::Utf8) return finishUtf8(&d->utf8, out);
    uint32_t n = 0;
    if (d->utf16.high != 0) {
        d->utf16.high = 0;
        out[n++] = '?';
    }
    if (d->utf16.hasByte) {
        d->utf16.hasByte = false;
        out[n++] = '?';
    }
    return n;
}

}  // namespace norvo
