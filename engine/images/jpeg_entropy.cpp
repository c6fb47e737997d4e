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

namespace {

// The AC coefficients of a sequential block after its DC value: stored into
// block (natural order) when kStore, else only parsed.
template <bool kStore>
bool decodeAcSequential(JpegDecoder* d, const HuffmanTable* ac, int32_t* block) {
    // The bit buffer lives in locals while coefficients are stored (a store
    // through block could otherwise be taken to change it) and goes back to
    // the decoder around every call that uses it there.
    uint64_t bits = d->bitBuffer;
    uint32_t count = d->bitCount;
    const bool defined = ac->defined != 0;
    bool ok = true;
    for (uint32_t k = 1;;) {
        // A short code with its magnitude bits at once, where they are all
        // in the buffer: what the symbol-by-symbol path below gives.
        if (count < 16) {
            d->bitBuffer = bits;
            d->bitCount = count;
            refillBits(d);
            bits = d->bitBuffer;
            count = d->bitCount;
        }
        if (count >= static_cast<uint32_t>(kHuffmanLookupBits) && defined) {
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
                    if (kStore) block[kZigzag[k]] = static_cast<int16_t>(e >> 16);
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
            if (kStore) block[kZigzag[k]] = v;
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

}  // namespace

bool decodeBlockSequential(JpegDecoder* d, uint32_t scanIndex, int32_t* block) {
    const FrameComponent* c = d->scanComponents[scanIndex];
    const HuffmanTable* dc = &d->huffman[c->td];
    int32_t diff = 0;
    if (d->bitCount < 16) refillBits(d);
    // A DC code with its magnitude bits at once (a symbol below 16, whose
    // run field is 0), where they are all in the buffer.
    const uint32_t e = d->bitCount >= static_cast<uint32_t>(kHuffmanLookupBits) && dc->defined
                           ? dc->fast[d->bitBuffer >> (64 - kHuffmanLookupBits)]
                           : 0;
    if ((e & 0xFF) != 0 && (e & 0x7F00) == 0) {
        d->bitBuffer <<= e & 0xFF;
        d->bitCount -= e & 0xFF;
        if (!(e & kFastSizeZero)) diff = static_cast<int16_t>(e >> 16);
    } else {
        const int s = decodeHuffman(d, dc);
        if (s < 0) return false;
        if (s > 0) {
            diff = receiveExtend(d, s);
            if (diff == 0) return false;
        }
    }
    // Wraps like the 32-bit register it models; only hostile data get there.
    d->dcPredictor[scanIndex] =
        static_cast<int32_t>(static_cast<uint32_t>(d->dcPredictor[scanIndex]) + static_cast<uint32_t>(diff));
    const HuffmanTable* ac = &d->huffman[4 + c->ta];
    if (block == nullptr) return decodeAcSequential<false>(d, ac, nullptr);
    // Copied from zeros rather than filled: the copy becomes a few vector
    // stores, where a fill of this size becomes a slow string store.
    static const int32_t kZeros[64] = {};
    std::memcpy(block, kZeros, sizeof kZeros);
    block[0] = d->dcPredictor[scanIndex];
    return decodeAcSequential<true>(d, ac, block);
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
