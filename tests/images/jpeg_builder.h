// Hand-made JPEG files for the decoder tests: marker segments byte by byte
// and entropy-coded data through "flat" Huffman tables, in which every
// symbol 0..254 has the 8-bit code equal to its value, so a symbol is
// written as its byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvo::test {

// The bytes of a marker segment: FF, marker, length, body.
inline std::string segment(uint8_t marker, const std::string& body) {
    const size_t l = body.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(l >> 8), static_cast<char>(l)} +
           body;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

inline std::string soiAndJfif() {
    return bytes({0xFF, 0xD8}) + segment(0xE0, std::string("JFIF\0", 5) + bytes({1, 2, 0, 0, 1, 0, 1, 0, 0}));
}

// A DQT segment with one 8-bit table of one value.
inline std::string quantTable(int table, int value) {
    return segment(0xDB,
                   std::string(1, static_cast<char>(table)) + std::string(64, static_cast<char>(value)));
}

// A DHT body for one flat table (class 0 DC, 1 AC): symbols 0..254 with
// 8-bit codes equal to their values. Its tree has exactly 255 inner nodes,
// the most a table may need.
inline std::string flatTableBody(int tableClass, int number) {
    std::string bits(16, '\0');
    bits[7] = static_cast<char>(255);
    std::string b = std::string(1, static_cast<char>(tableClass << 4 | number)) + bits;
    for (int s = 0; s < 255; ++s) b += static_cast<char>(s);
    return b;
}

// SOF (0xC0 sequential, 0xC2 progressive) for components given as
// (id, HV byte, Tq) triples.
inline std::string frame(uint8_t marker, int width, int height, const std::vector<std::vector<int>>& comps) {
    std::string b =
        bytes({8, height >> 8, height & 255, width >> 8, width & 255, static_cast<int>(comps.size())});
    for (const auto& c : comps) b += bytes({c[0], c[1], c[2]});
    return segment(marker, b);
}

// SOS for components given as (id, TdTa byte) pairs.
inline std::string scan(const std::vector<std::vector<int>>& comps, int ss, int se, int ah, int al) {
    std::string b(1, static_cast<char>(comps.size()));
    for (const auto& c : comps) b += bytes({c[0], c[1]});
    b += bytes({ss, se, ah << 4 | al});
    return segment(0xDA, b);
}

// Entropy-coded data: bits most significant first, 0xFF stuffed, the last
// byte padded with 1 bits.
class BitWriter {
public:
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = acc_ << 1 | (value >> i & 1);
            if (++count_ == 8) flushByte();
        }
    }
    // A symbol of a flat table.
    void symbol(int s) { put(static_cast<uint32_t>(s), 8); }
    // A DC difference or AC value: its category through the flat table (with
    // run r for AC), then its magnitude bits.
    void value(int v, int run = -1) {
        int size = 0;
        for (int a = v < 0 ? -v : v; a > 0; a >>= 1) ++size;
        symbol(run < 0 ? size : (run << 4 | size));
        if (size > 0) put(static_cast<uint32_t>(v < 0 ? v + (1 << size) - 1 : v), size);
    }
    std::string finish() {
        while (count_ != 0) put(1, 1);
        return out_;
    }
    void marker(int m) {
        finish();
        out_ += bytes({0xFF, m});
    }

private:
    void flushByte() {
        out_ += static_cast<char>(acc_);
        if ((acc_ & 0xFF) == 0xFF) out_ += '\0';
        acc_ = 0;
        count_ = 0;
    }
    uint32_t acc_ = 0;
    int count_ = 0;
    std::string out_;
};

// A one-component sequential file with flat tables 0, quant table 0 of
// value q, and the given entropy data.
inline std::string greySequential(int width, int height, int q, const std::string& data,
                                  const std::string& extra = "") {
    return soiAndJfif() + quantTable(0, q) + frame(0xC0, width, height, {{1, 0x11, 0}}) +
           segment(0xC4, flatTableBody(0, 0) + flatTableBody(1, 0)) + extra + scan({{1, 0x00}}, 0, 63, 0, 0) +
           data + bytes({0xFF, 0xD9});
}

}  // namespace norvo::test
