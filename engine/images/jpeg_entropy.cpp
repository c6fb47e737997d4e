#include "engine/images/jpeg_entropy.h"

#include <cstring>

namespace norvo {

void startEntropyData(JpegDecoder* d) {
    d->bitBuffer = 0;
    d->bitCount = 0;
    d->markerAhead = 0;
    d->fetchCount = 0;
    d->fetchEnd[0] = readerPosition(&d->entropyReader);
}

void returnUnusedBytes(JpegDecoder* d) {
    const uint32_t untouched = d->bitCount / 8;
    setReaderPosition(&d->entropyReader, d->fetchEnd[(d->fetchCount - untouched) & 15]);
    startEntropyData(d);
}

// Takes as many whole bytes as the bit buffer has room for straight from
// the reader's window, when eight bytes from the position lie in the window
// and the region and none of them is 0xFF: what byte-by-byte filling gives.
// False when it could not.
static bool fillBitsFromWindow(JpegDecoder* d) {
    SourceReader* in = &d->entropyReader;
    const uint32_t p = in->position;
    if (p < in->windowStart || p - in->windowStart + 8 > in->windowLength || in->length - p < 8 ||
        p > in->length)
        return false;
    const uint8_t* b = in->window + (p - in->windowStart);
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | b[i];
    // A byte of all ones in the word: no 0xFF byte is what makes it simple.
    const uint64_t inverted = ~word;
    if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) != 0) return false;
    const uint32_t take = (64 - d->bitCount) / 8;  // 1 .. 8 bytes
    const uint64_t bytes = take == 8 ? word : word >> (64 - 8 * take) << (64 - 8 * take);
    d->bitBuffer |= bytes >> d->bitCount;
    d->bitCount += 8 * take;
    d->currentByte = b[take - 1];
    for (uint32_t i = 1; i <= take; ++i) d->fetchEnd[(d->fetchCount + i) & 15] = p + i;
    d->fetchCount += take;
    in->position = p + take;
    return true;
}

void fillBits(JpegDecoder* d) {
    SourceReader* in = &d->entropyReader;
    if (d->bitCount <= 56 && !d->markerAhead && fillBitsFromWindow(d)) return;
    while (d->bitCount <= 56 && !d->markerAhead) {
        const uint32_t at = readerPosition(in);
        int b = readByte(in);
        if (b == 0xFF) {
            do b = readByte(in);
            while (b == 0xFF);
            if (b == 0) {
                d->currentByte = 0xFF;
            } else if (b > 0) {
                d->markerAhead = 1;
                setReaderPosition(in, at);
                return;
            }
        } else if (b >= 0) {
            d->currentByte = static_cast<uint32_t>(b);
        }
        // b < 0 here: the data have ended; currentByte is delivered again.
        d->bitBuffer |= static_cast<uint64_t>(d->currentByte) << (56 - d->bitCount);
        d->bitCount += 8;
        d->fetchCount += 1;
        d->fetchEnd[d->fetchCount & 15] = readerPosition(in);
    }
}

int decodeHuffmanSlow(JpegDecoder* d, const HuffmanTable* t, uint32_t node, uint32_t used) {
    for (; used < 255; ++used) {
        const int bit = readBit(d);
        if (bit < 0) return -1;
        const uint16_t e = bit ? t->oneChild[node] : t->zeroChild[node];
        if (e >= 256) return e - 256;
        node = e;  // 0: back to the root
    }
    return -1;
}

bool decodeBlockSequential(JpegDecoder* d, uint32_t scanIndex, int32_t* block) {
    const FrameComponent* c = d->scanComponents[scanIndex];
    const int s = decodeHuffman(d, &d->huffman[c->td]);
    if (s < 0) return false;
    int32_t diff = 0;
    if (s > 0) {
        diff = receiveExtend(d, s);
        if (diff == 0) return false;
    }
    // Wraps like the 32-bit register it models; only hostile data get there.
    d->dcPredictor[scanIndex] =
        static_cast<int32_t>(static_cast<uint32_t>(d->dcPredictor[scanIndex]) + static_cast<uint32_t>(diff));
    // Coefficients that are dropped still go somewhere, but need no zeros.
    int32_t dropped[64];
    if (block != nullptr) {
        std::memset(block, 0, 64 * sizeof(int32_t));
    } else {
        block = dropped;
    }
    block[0] = d->dcPredictor[scanIndex];
    const HuffmanTable* ac = &d->huffman[4 + c->ta];
    // The bit buffer lives in locals while coefficients are stored (a store
    // through block could otherwise be taken to change it) and goes back to
    // the decoder around every call that uses it there.
    uint64_t bits = d->bitBuffer;
    uint32_t count = d->bitCount;
    bool ok = true;
    for (uint32_t k = 1;;) {
        // A short code with its magnitude bits at once, where they are all
        // in the buffer: what the symbol-by-symbol path below gives.
        if (count < 16) {
            d->bitBuffer = bits;
            d->bitCount = count;
            fillBits(d);
            bits = d->bitBuffer;
            count = d->bitCount;
        }
        if (count >= static_cast<uint32_t>(kHuffmanLookupBits) && ac->defined) {
            const uint32_t e = ac->fast[bits >> (64 - kHuffmanLookupBits)];
            const uint32_t n = e & 0xFF;
            if (n != 0) {
                bits <<= n;
                count -= n;
                if (e & kFastSizeZero) {
                    // An end of block, or a run of 16 zeros.
                    if ((e >> 8 & 15) < 15) break;
                    k += 15;
                    if (k > 64) {
                        ok = false;
                        break;
                    }
                } else {
                    k += e >> 8 & 0xFF;
                    if (k > 63) {
                        ok = false;
                        break;
                    }
                    block[kZigzag[k]] = static_cast<int16_t>(e >> 16);
                }
                if (++k >= 64) break;
                continue;
            }
        }
        d->bitBuffer = bits;
        d->bitCount = count;
        const int rs = decodeHuffman(d, ac);
        if (rs < 0) return false;
        const uint32_t r = static_cast<uint32_t>(rs) >> 4;
        const int size = rs & 15;
        if (size > 0) {
            k += r;
            if (k > 63) return false;
            const int32_t v = receiveExtend(d, size);
            if (v == 0) return false;
            block[kZigzag[k]] = v;
        } else if (r < 15) {
            return true;
        } else {
            k += 15;
            if (k > 64) return false;
        }
        bits = d->bitBuffer;
        count = d->bitCount;
        if (++k >= 64) break;
    }
    d->bitBuffer = bits;
    d->bitCount = count;
    return ok;
}

bool processRestart(JpegDecoder* d) {
    returnUnusedBytes(d);
    SourceReader* in = &d->entropyReader;
    int b;
    do b = readByte(in);
    while (b == 0xFF);
    if (b < 0xD0 || b > 0xD7) return false;
    for (int32_t& p : d->dcPredictor) p = 0;
    d->eobRun = 0;
    d->restartCountdown = d->restartInterval;
    startEntropyData(d);
    return true;
}

}  // namespace norvo
