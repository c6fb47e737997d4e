// PalmDOC record decoding; see palmdoc_decoder.h.

#include "engine/compress/palmdoc_decoder.h"

namespace norvo {

namespace {

// Yields false in every case, so a check can record the error and leave in one return statement.
// Only the pointer to text is stored, so the message must outlive the call, as string literals do.
bool fail(uint32_t at, const char* text, uint32_t* failureOffset, const char** what) {
    *failureOffset = at;
    *what = text;
    return false;
}

}  // namespace

bool decodePalmDocRecord(const uint8_t* record, uint32_t size, uint8_t* out, uint32_t* length,
                         uint32_t* failureOffset, const char** what) {
    const char* tooLong = "PalmDOC record decodes to more than 4096 bytes";
    // n never exceeds kPalmDocRecordText, so the room left, kPalmDocRecordText - n, cannot wrap
    // below zero.
    uint32_t n = 0;
    for (uint32_t i = 0; i < size;) {
        // Kept because i moves on while the code is read; failures report the code's first byte.
        const uint32_t at = i;
        const uint8_t c = record[i++];
        if (c >= 0x01 && c <= 0x08) {
            if (c > size - i)
                return fail(at, "PalmDOC literal run past the end of the record", failureOffset, what);
            if (c > kPalmDocRecordText - n) return fail(at, tooLong, failureOffset, what);
            for (uint32_t k = 0; k < c; ++k) out[n++] = record[i++];
        } else if (c < 0x80) {
            if (n == kPalmDocRecordText) return fail(at, tooLong, failureOffset, what);
            out[n++] = c;
        } else if (c < 0xC0) {
            if (i == size) return fail(at, "PalmDOC reference without its second byte", failureOffset, what);
            const uint8_t d = record[i++];
            // Bytes 0x81 0x0A give distance (1 << 5) | 1 = 33 and length 2 + 3 = 5.
            const uint32_t distance = (static_cast<uint32_t>(c & 0x3F) << 5) | (d >> 3);
            const uint32_t len = (d & 7u) + 3;
            if (distance == 0 || distance > n)
                return fail(at, "PalmDOC reference before the start of the record's text", failureOffset,
                            what);
            if (len > kPalmDocRecordText - n) return fail(at, tooLong, failureOffset, what);
            // Copies forward bytewise because the ranges may overlap: distance 1 with length 5
            // repeats the last byte five times.
            for (uint32_t k = 0; k < len; ++k, ++n) out[n] = out[n - distance];
        } else {
            if (2 > kPalmDocRecordText - n) return fail(at, tooLong, failureOffset, what);
            out[n++] = ' ';
            // 0xE1 becomes a space and 0x61, 'a'.
            out[n++] = static_cast<uint8_t>(c ^ 0x80);
        }
    }
    *length = n;
    return true;
}

}  // namespace norvo
