#include "engine/images/gif_lzw.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxCodes = 4096;  // 12-bit codes
constexpr uint32_t kMaxCodeBits = 12;

// Interlaced rows: the start row and the step of each pass.
constexpr uint32_t kPassStart[4] = {0, 4, 2, 1};
constexpr uint32_t kPassStep[4] = {8, 8, 4, 2};

// The code table and the stack a string is unwound onto: 16 KB, kept on the
// stack so that a host short of memory still decodes into a spilled raster.
struct LzwTables {
    uint16_t prefix[kMaxCodes];
    uint8_t suffix[kMaxCodes];
    uint8_t stack[kMaxCodes];
};

// Codes taken least significant bit first from the data sub-blocks.
struct CodeReader {
    SourceReader* in;
    uint32_t blockLeft;  // bytes left in the current sub-block
    uint32_t bits;       // bits not yet taken, lowest first
    uint32_t bitCount;
};

// The next code of k bits, or -1 at a size byte of 0, at the end of the data
// or on a failed read.
int readCode(CodeReader* r, uint32_t k) {
    while (r->bitCount < k) {
        if (r->blockLeft == 0) {
            const int size = readByte(r->in);
            if (size <= 0) return -1;
            r->blockLeft = static_cast<uint32_t>(size);
        }
        const int b = readByte(r->in);
        if (b < 0) return -1;
        --r->blockLeft;
        r->bits |= static_cast<uint32_t>(b) << r->bitCount;
        r->bitCount += 8;
    }
    const int code = static_cast<int>(r->bits & ((1u << k) - 1));
    r->bits >>= k;
    r->bitCount -= k;
    return code;
}

enum class Placed { Go, Full, Overrun };

// Places the next pixel: Go, Full when a plain image has no row left for it
// (nothing more can show), Overrun when an interlaced image has passed its
// fourth pass.
Placed placePixel(GifPixelTarget* t, uint32_t index) {
    if (t->x >= t->width) {
        t->x = 0;
        if (!t->interlaced) {
            if (++t->y >= t->height) return Placed::Full;
        } else {
            t->y += kPassStep[t->pass];
            while (t->y >= t->height) {
                if (t->pass == 3) return Placed::Overrun;
                t->y = kPassStart[++t->pass];
            }
        }
    }
    if (index < t->colourCount && t->y < t->height) {
        const uint8_t g = t->grey[index];
        if (g != 0 && g != 255) t->sink->raster->bilevel = 0;
        putSample(t->sink, t->x, t->y, g);
    }
    ++t->x;
    return Placed::Go;
}

// The LZW loop over a table; true unless the image overran its passes.
bool decodeCodes(LzwTables* tab, CodeReader* r, uint32_t minBits, GifPixelTarget* t) {
    const uint32_t clear = 1u << minBits;
    const uint32_t end = clear + 1;
    uint32_t next = clear + 2;
    uint32_t k = minBits + 1;
    uint32_t limit = 1u << k;
    int32_t previous = -1;  // none
    uint8_t previousFirst = 0;
    for (;;) {
        const int c = readCode(r, k);
        if (c < 0 || static_cast<uint32_t>(c) == end) return true;
        const uint32_t code = static_cast<uint32_t>(c);
        if (code == clear) {
            next = clear + 2;
            k = minBits + 1;
            limit = 1u << k;
            previous = -1;
            continue;
        }
        // Unwind the string onto the stack, last pixel first.
        uint32_t sp = 0;
        uint32_t walk = code;
        if (code == next && previous >= 0) {
            tab->stack[sp++] = previousFirst;
            walk = static_cast<uint32_t>(previous);
        } else if (code >= next) {
            return true;  // corrupt: a code not yet defined
        }
        while (walk >= clear) {  // entries only: clear and end never enter the chain
            if (sp == kMaxCodes - 1) return true;
            tab->stack[sp++] = tab->suffix[walk];
            walk = tab->prefix[walk];
        }
        const uint8_t first = static_cast<uint8_t>(walk);
        tab->stack[sp++] = first;
        while (sp > 0) {
            const Placed p = placePixel(t, tab->stack[--sp]);
            if (p != Placed::Go) return p == Placed::Full;
        }
        if (next < kMaxCodes && previous >= 0) {
            tab->prefix[next] = static_cast<uint16_t>(previous);
            tab->suffix[next] = first;
            if (++next == limit && k < kMaxCodeBits) {
                ++k;
                limit <<= 1;
            }
        }
        previous = c;
        previousFirst = first;
    }
}

}  // namespace

bool decodeGifPixels(SourceReader* in, GifPixelTarget* target) {
    const int minBits = readByte(in);
    if (minBits < 2 || minBits > 8) return false;
    LzwTables tables;
    CodeReader reader{in, 0, 0, 0};
    return decodeCodes(&tables, &reader, static_cast<uint32_t>(minBits), target);
}

}  // namespace norvo
