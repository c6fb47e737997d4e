/*
 * Turns one-bit bitmaps into complete PNG files and bytes into base64 text, all in memory.
 * pngFromBitmap first lays out the scanlines, then passes them through storedZlib and frames the
 * result with chunk, which takes its checksum from crc32Of. Each helper appends to a string, so
 * the order of calls is the order of bytes in the file.
 */
#include "viewer/png_writer.h"

namespace norvo::viewer {

namespace {

// Appends v with its highest byte first, whatever the machine's byte order: 0x01020304 becomes 01
// 02 03 04.
void put32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

void chunk(std::string* out, const char* type, const std::string& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    // The length field counts the data alone, but the CRC covers type and data. So start is taken
    // after the length is written and before the type.
    const size_t start = out->size();
    out->append(type, 4);
    out->append(data);
    const uint32_t crc =
        crc32Of(0, reinterpret_cast<const uint8_t*>(out->data() + start), out->size() - start);
    put32(out, crc);
}

// A zlib stream of stored blocks of at most 65535 bytes.
std::string storedZlib(const std::string& raw) {
    std::string z = "\x78\x01";
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        // Reducing at every byte keeps both sums below 65521, so the additions cannot overflow 32
        // bits however long the input is.
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    size_t at = 0;
    // The body runs at least once, so empty input still yields the final block that a deflate
    // stream must have. For 70000 bytes it writes a block of 65535 with flag 0, then one of 4465
    // with flag 1.
    do {
        const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z.push_back(at + n == raw.size() ? 1 : 0);  // BFINAL, BTYPE 00
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        at += n;
    } while (at < raw.size());
    // The checksum goes high byte first, unlike the block lengths above, which are low byte first.
    put32(&z, (b << 16) | a);
    return z;
}

}  // namespace

uint32_t crc32Of(uint32_t crc, const uint8_t* p, size_t n) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    // Inverting on entry and exit lets a returned value be passed back in as crc to continue over
    // more bytes; 0 starts a new checksum.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string pngFromBitmap(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t rowBytes) {
    // Bytes that hold pixels: a width of 10 needs 2. Further bytes up to rowBytes are padding and
    // are skipped, so rowBytes must be at least this large.
    const uint32_t used = (width + 7) / 8;
    std::string raw;
    raw.reserve(static_cast<size_t>(height) * (used + 1));
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter type None
        const uint8_t* row = rows + static_cast<size_t>(y) * rowBytes;
        for (uint32_t i = 0; i < used; ++i) raw.push_back(static_cast<char>(~row[i]));
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(&header, width);
    put32(&header, height);
    // The explicit length is needed because the zero bytes would otherwise end the string after
    // its first byte.
    header += std::string("\x01\x00\x00\x00\x00", 5);  // depth 1, greyscale, deflate, no filter, no interlace
    chunk(&png, "IHDR", header);
    chunk(&png, "IDAT", storedZlib(raw));
    chunk(&png, "IEND", "");
    return png;
}

std::string base64(const std::string& bytes) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kDigits[(v >> s) & 63]);
    }
    // One or two bytes are left over. The single byte 0x41 gives digits 16 and 16 and so "QQ==";
    // two bytes give three digits and one "=".
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace norvo::viewer
