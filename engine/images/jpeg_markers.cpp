/*
 * Reads a JPEG's headers up to its first scan and leaves the decoder ready for entropy-coded data.
 * readJpegHeaders checks the first bytes, clears the state and calls readMarkers, which walks the
 * segments and hands each known one to a reader that stores its tables or parameters in the
 * JpegDecoder. They all share entropyReader and get r, the bytes after the length field. A frame
 * header has to come before the scan header, whose components are looked up in it.
 */
#include "engine/images/jpeg_markers.h"

#include <cstring>

#include "engine/images/jpeg_entropy.h"

namespace norvo {

// Maps a position in zigzag order to row * 8 + column: position 2 is index 8, the first entry of
// row 1.
const uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The big-endian 16-bit value at the reader, or -1 at the end of the data.
static int32_t read16(SourceReader* r) {
    // Both bytes are taken before either is tested, so a single byte left at the end also gives
    // -1.
    const int hi = readByte(r);
    const int lo = readByte(r);
    if (hi < 0 || lo < 0) return -1;
    return hi << 8 | lo;
}

// Codes are handed out in rising order within a length and doubled on moving to the next: one code
// of 2 bits and two of 3 bits become 00, 010 and 011. bits and huffval have to be filled first.
// False when the codes conflict or need too many nodes.
bool buildHuffmanTree(HuffmanTable* t) {
    std::memset(t->zeroChild, 0, sizeof t->zeroChild);
    std::memset(t->oneChild, 0, sizeof t->oneChild);
    // A child entry is 0 for none, 1..255 for an inner node and 256 + symbol for a leaf. Node 0 is
    // the root, which is nobody's child, so 0 is free to mean none.
    uint32_t nextNode = 1, code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (uint32_t i = 0; i < t->bits[l]; ++i, ++k, ++code) {
            uint32_t node = 0;
            for (int b = l - 1; b >= 1; --b) {
                uint16_t* child = (code >> b & 1) ? &t->oneChild[node] : &t->zeroChild[node];
                if (*child == 0) {
                    // The bound keeps node numbers apart from leaves and lets one fit in the byte
                    // lookupValue has for it.
                    if (nextNode > 255) return false;
                    *child = static_cast<uint16_t>(nextNode++);
                } else if (*child >= 256) {
                    return false;  // a shorter code is a prefix of this one
                }
                node = *child;
            }
            // Too many codes of one length are caught here or in the walk above, as only the low l
            // bits count: three 1-bit codes are 0, 1 and 2, and 2 lands on the leaf of 0.
            uint16_t* leaf = (code & 1) ? &t->oneChild[node] : &t->zeroChild[node];
            if (*leaf != 0) return false;  // the code is taken or is a prefix of others
            *leaf = static_cast<uint16_t>(256 + t->huffval[k]);
        }
        code <<= 1;
    }
    // Walks the tree once for each pattern of lookup bits. A shorter code thus fills every entry
    // that starts with it, whatever bits follow.
    for (uint32_t p = 0; p < (1u << kHuffmanLookupBits); ++p) {
        uint32_t node = 0;
        uint8_t length = kLookupContinue, value = 0;
        for (int i = 0; i < kHuffmanLookupBits; ++i) {
            const uint32_t bit = p >> (kHuffmanLookupBits - 1 - i) & 1;
            const uint16_t e = bit ? t->oneChild[node] : t->zeroChild[node];
            if (e == 0) {
                // No code starts this way. Length 0 sends decodeHuffman to the bit-by-bit walk
                // from the root, with no bits used yet.
                length = 0;
                break;
            }
            if (e >= 256) {
                length = static_cast<uint8_t>(i + 1);
                value = static_cast<uint8_t>(e - 256);
                break;
            }
            node = e;
        }
        t->lookupLength[p] = length;
        // For a code longer than the lookup, the entry holds the node reached, from which
        // decodeHuffmanSlow goes on.
        t->lookupValue[p] = length == kLookupContinue ? static_cast<uint8_t>(node) : value;
        const uint32_t size = value & 15u;
        // 0 means no shortcut: the code, or the code with its magnitude bits, does not fit in the
        // lookup bits.
        t->fast[p] = 0;
        if (length == kLookupContinue || length == 0) continue;
        if (size == 0) {
            t->fast[p] = length | kFastSizeZero | static_cast<uint32_t>(value >> 4) << 8;
        } else if (length + size <= kHuffmanLookupBits) {
            // The magnitude bits follow the code inside the pattern and are extended as in
            // receiveExtend. For size 2, bits 01 give 1 - 4 + 1 = -2.
            const uint32_t bits = (p >> (kHuffmanLookupBits - length - size)) & ((1u << size) - 1);
            const int32_t v = bits < (1u << (size - 1)) ? static_cast<int32_t>(bits) - (1 << size) + 1
                                                        : static_cast<int32_t>(bits);
            // The low byte is the number of bits to drop, code and magnitude together; the
            // symbol's high nibble starts at bit 8, and the value fills the top 16 bits in two's
            // complement, -2 as 0xFFFE.
            t->fast[p] = (length + size) | static_cast<uint32_t>(value >> 4) << 8 |
                         static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16;
        }
    }
    return true;
}

// SOF0/1/2: precision, size, components.
static bool readFrameHeader(JpegDecoder* d, uint32_t r, uint32_t progressive) {
    SourceReader* in = &d->entropyReader;
    // A second frame header is refused, so the components cannot change once they have been read.
    if (d->frameSeen || r < 6) return false;
    d->progressive = progressive;
    const int precision = readByte(in);
    const int32_t y = read16(in), x = read16(in);
    const int nf = readByte(in);
    // Tested before the general check so that this case is refused with its own message.
    if (precision > 8)
        return refuseImage(d->workspace, static_cast<uint32_t>(precision),
                           "-bit JPEG samples are not supported");
    // The length has to match the component count exactly: 15 bytes for three components.
    if (precision != 8 || y < 0 || x < 0 || nf < 1 || nf > kJpegMaxComponents ||
        r != 6 + 3 * static_cast<uint32_t>(nf))
        return false;
    for (int i = 0; i < nf; ++i) {
        const int id = readByte(in), hv = readByte(in), tq = readByte(in);
        if (id < 0 || hv < 0 || tq < 0) return false;
        FrameComponent& c = d->components[i];
        c.id = static_cast<uint32_t>(id);
        c.h = static_cast<uint32_t>(hv) >> 4;
        c.v = static_cast<uint32_t>(hv) & 15;
        c.tq = static_cast<uint32_t>(tq);
        c.td = c.ta = 0;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.tq > 3) return false;
    }
    d->height = static_cast<uint32_t>(y);
    d->width = static_cast<uint32_t>(x);
    d->componentCount = static_cast<uint32_t>(nf);
    // Set last, so a header that fails halfway never counts as seen.
    d->frameSeen = 1;
    return true;
}

// DHT: one or more tables.
static bool readHuffmanTables(JpegDecoder* d, uint32_t r) {
    SourceReader* in = &d->entropyReader;
    // A table takes at least 17 bytes, its number and 16 counts. A shorter remainder ends the loop
    // and fails the final test for 0.
    while (r > 16) {
        const int tcth = readByte(in);
        if (tcth < 0 || (tcth & ~0x13) != 0) return false;
        // DC tables take slots 0..3 and AC tables 4..7: 0x11 is slot 5.
        HuffmanTable* t = &d->huffman[(tcth & 3) + ((tcth & 0x10) ? 4 : 0)];
        r -= 1;
        if (r < 16) return false;
        uint32_t total = 0;
        t->bits[0] = 0;
        for (int l = 1; l <= 16; ++l) {
            const int n = readByte(in);
            if (n < 0) return false;
            t->bits[l] = static_cast<uint8_t>(n);
            total += static_cast<uint32_t>(n);
        }
        r -= 16;
        // 256 is the number of possible symbols, and the second test keeps the values inside this
        // segment.
        if (total > 256 || total > r) return false;
        for (uint32_t i = 0; i < total; ++i) {
            const int s = readByte(in);
            if (s < 0) return false;
            t->huffval[i] = static_cast<uint8_t>(s);
        }
        t->defined = 1;
        r -= total;
        if (!buildHuffmanTree(t)) {
            // The slot has been overwritten by now, so an earlier table of the same number is gone
            // too; undefined, it makes decodeHuffman return -1.
            t->defined = 0;
            return false;
        }
    }
    return r == 0;
}

// DQT: 8-bit or 16-bit tables, stored in natural order.
static bool readQuantTables(JpegDecoder* d, uint32_t r) {
    SourceReader* in = &d->entropyReader;
    while (r > 0) {
        const int pqtq = readByte(in);
        if (pqtq < 0 || (pqtq & 15) > 3) return false;
        r -= 1;
        const bool wide = (pqtq >> 4) != 0;
        if (r < (wide ? 128u : 64u)) return false;
        uint16_t* q = d->quant[pqtq & 15];
        for (int k = 0; k < 64; ++k) {
            const int32_t v = wide ? read16(in) : readByte(in);
            if (v < 0) return false;
            // The file stores the table in zigzag order; inverseDct multiplies it with
            // coefficients in natural order, index by index.
            q[kZigzag[k]] = static_cast<uint16_t>(v);
        }
        r -= wide ? 128 : 64;
    }
    return true;
}

// DAC: pairs of table number (0..15 DC, 16..31 AC) and value. Nothing
// decodes arithmetic-coded data, so the values are only validated: a DC
// value's upper bound (high nibble) may not lie below its lower bound.
static bool readArithmeticConditioning(JpegDecoder* d, uint32_t r) {
    SourceReader* in = &d->entropyReader;
    if (r % 2 != 0) return false;
    for (; r > 0; r -= 2) {
        const int t = readByte(in), v = readByte(in);
        if (t < 0 || v < 0 || t > 31) return false;
        if (t < 16 && (v >> 4) < (v & 15)) return false;
    }
    return true;
}

// SOS: the scan's components, tables and spectral parameters.
static bool readScanHeader(JpegDecoder* d, uint32_t r) {
    SourceReader* in = &d->entropyReader;
    if (!d->frameSeen || r < 4) return false;
    const int ns = readByte(in);
    // One count byte, two bytes for each component and three parameters: 10 bytes for three
    // components.
    if (ns < 1 || ns > kJpegMaxComponents || r != 2 * static_cast<uint32_t>(ns) + 4) return false;
    for (int i = 0; i < ns; ++i) {
        const int id = readByte(in), tables = readByte(in);
        if (id < 0 || tables < 0) return false;
        FrameComponent* c = nullptr;
        for (uint32_t j = 0; j < d->componentCount; ++j)
            if (d->components[j].id == static_cast<uint32_t>(id)) c = &d->components[j];
        if (c == nullptr || (tables >> 4) > 3 || (tables & 15) > 3) return false;
        c->td = static_cast<uint32_t>(tables) >> 4;
        c->ta = static_cast<uint32_t>(tables) & 15;
        // A pointer into d->components, so a plain copy of the decoder would still refer to the
        // first one's components.
        d->scanComponents[i] = c;
    }
    const int ss = readByte(in), se = readByte(in), a = readByte(in);
    if (ss < 0 || se < 0 || a < 0) return false;
    d->scanCount = static_cast<uint32_t>(ns);
    d->ss = static_cast<uint32_t>(ss);
    d->se = static_cast<uint32_t>(se);
    d->ah = static_cast<uint32_t>(a) >> 4;
    d->al = static_cast<uint32_t>(a) & 15;
    return true;
}

// True at a scan header or at the end-of-image marker, which sets endOfImage to tell them apart.
// False when the data end or a segment is refused.
bool readMarkers(JpegDecoder* d) {
    SourceReader* in = &d->entropyReader;
    for (;;) {
        int b;
        // Skips stray bytes up to an 0xFF, then any further 0xFF fill: FF FF DB gives marker 0xDB.
        do b = readByte(in);
        while (b >= 0 && b != 0xFF);
        do b = readByte(in);
        while (b == 0xFF);
        if (b < 0) return false;
        const int marker = b;
        if (marker == 0xD9) {
            d->endOfImage = 1;
            return true;
        }
        const int32_t length = read16(in);
        if (length < 2) return false;
        // The start of the payload is kept so that the next segment is found from the length,
        // however much of this one was read.
        const uint32_t p = readerPosition(in);
        const uint32_t r = static_cast<uint32_t>(length) - 2;
        bool ok = true;
        switch (marker) {
            case 0xC0:
            case 0xC1:
                ok = readFrameHeader(d, r, 0);
                break;
            case 0xC2:
                ok = readFrameHeader(d, r, 1);
                break;
            // Lossless, hierarchical and arithmetic-coded frames.
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC8:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCD:
            case 0xCE:
            case 0xCF:
                // Bit 3 of the marker separates the arithmetic-coded frames (0xC9 and up) from
                // 0xC3..0xC7; 0xC8 has the bit too but belongs with the others.
                return refuseImage(d->workspace, (marker & 8) != 0 && marker != 0xC8
                                                     ? "arithmetic-coded JPEG is not supported"
                                                     : "lossless or hierarchical JPEG is not supported");
            case 0xC4:
                ok = readHuffmanTables(d, r);
                break;
            case 0xCC:
                ok = readArithmeticConditioning(d, r);
                break;
            case 0xDB:
                ok = readQuantTables(d, r);
                break;
            case 0xDD: {
                const int32_t v = read16(in);
                ok = r == 2 && v >= 0;
                // An interval of 0 turns restarts off, as restartIfDue then returns at once.
                if (ok) d->restartInterval = static_cast<uint32_t>(v);
                break;
            }
            case 0xDA:
                // No repositioning is needed: readScanHeader accepts only the exact length, so the
                // reader already stands at the first entropy-coded byte.
                return readScanHeader(d, r);
            default:
                break;
        }
        if (!ok) return false;
        setReaderPosition(in, p + r);
    }
}

bool readJpegHeaders(ImageWorkspace* workspace, FileHandle handle, JpegDecoder* d) {
    d->workspace = workspace;
    SourceReader* in = &d->entropyReader;
    if (!openReader(in, workspace, handle, 0, kReaderToEnd)) return false;
    uint8_t h[20];
    // A file shorter than 20 bytes fails here.
    for (uint8_t& byte : h) {
        const int b = readByte(in);
        if (b < 0) return false;
        byte = static_cast<uint8_t>(b);
    }
    static const uint8_t kJfif[] = {0xFF, 0xD8, 0xFF, 0xE0};
    if (std::memcmp(h, kJfif, 4) == 0 && std::memcmp(h + 6, "JFIF", 5) == 0) {
        // The length counts from offset 4 and is 16 without a thumbnail; h[18] by h[19] thumbnail
        // pixels add 3 bytes each, so 10 by 10 needs at least 316.
        const uint32_t l = static_cast<uint32_t>(h[4]) << 8 | h[5];
        if (l < static_cast<uint32_t>(h[18]) * h[19] * 3 + 16) return false;
        setReaderPosition(in, 4 + l);
    } else if (h[0] == 0xFF && h[1] == 0xD8) {
        setReaderPosition(in, 2);  // Exif and other application segments are skipped as markers
    } else {
        return false;
    }

    // Has to precede readMarkers, which tests frameSeen and fills in the rest.
    d->componentCount = 0;
    d->progressive = 0;
    d->restartInterval = 0;
    d->frameSeen = 0;
    d->endOfImage = 0;
    for (HuffmanTable& t : d->huffman) t.defined = 0;
    // Reaching the end of the image here means there was no scan, so there is nothing to decode.
    if (!readMarkers(d) || d->endOfImage) return false;

    d->maxH = d->maxV = 1;
    for (uint32_t i = 0; i < d->componentCount; ++i) {
        if (d->components[i].h > d->maxH) d->maxH = d->components[i].h;
        if (d->components[i].v > d->maxV) d->maxV = d->components[i].v;
    }
    for (int32_t& p : d->dcPredictor) p = 0;
    d->restartCountdown = 0;
    d->eobRun = 0;
    d->currentByte = 0;
    // Comes after the headers because it starts the bit buffer at the reader's position, now just
    // past the scan header.
    startEntropyData(d);
    return true;
}

}  // namespace norvo
