// Running an image decoder on bytes in a test host, and the grey samples an
// independent decoder reads from files that other programs wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/images/image_decoders.h"
#include "tests/images/raster_fixture.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/files.h"
#include "tests/support/prerequisites.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"

namespace norvo::test {

using ImageDecoder = bool (*)(ImageWorkspace*, FileHandle, Raster*);

struct Decoded {
    bool ok = false;
    bool storeLeft = false;  // a failed decode left a raster store behind
    uint32_t width = 0, height = 0;
    int32_t bilevel = 0;
    std::vector<uint8_t> samples;  // row by row
    uint32_t largestAlloc = 0;     // the largest block the decode asked the host for
    std::string leftovers;         // what the host kept after everything was released and closed

    int at(uint32_t x, uint32_t y) const { return samples[y * width + x]; }
};

// Decodes bytes on the given host (its faults armed as the caller set them),
// reads every sample, releases the raster and closes both files. With spill,
// the host refuses every block but the raster store records, or, when
// spillOnly is nonzero, only blocks of that size (the samples of a raster,
// for a decoder whose library needs memory of its own).
inline Decoded decodeOn(TestHost& host, ImageDecoder decode, const std::string& bytes, bool spill = false,
                        uint32_t spillOnly = 0) {
    Decoded d;
    host.setFile("image", bytes);
    host.refuseAlloc = [&d, spill, spillOnly](uint32_t size) {
        if (size > d.largestAlloc) d.largestAlloc = size;
        return spill && size != sizeof(RasterStore) && (spillOnly == 0 || size == spillOnly);
    };
    const HostCallbacks* cb = host.callbacks();
    FileHandle file = cb->open(cb->userData, "image", 0);
    ImageWorkspace ws{cb, cb->openTemp(cb->userData), 0};
    Raster raster;
    d.ok = decode(&ws, file, &raster);
    if (d.ok) {
        d.width = raster.width;
        d.height = raster.height;
        d.bilevel = raster.bilevel;
        d.samples.resize(static_cast<size_t>(d.width) * d.height);
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x)
                d.samples[y * d.width + x] = static_cast<uint8_t>(
                    getSample(&raster, static_cast<int32_t>(x), static_cast<int32_t>(y)));
        releaseRaster(&raster);
    } else {
        d.storeLeft = raster.store != nullptr;
    }
    cb->close(cb->userData, ws.spillFile);
    cb->close(cb->userData, file);
    host.refuseAlloc = nullptr;
    d.leftovers = host.leftovers();
    return d;
}

inline Decoded decodeBytes(ImageDecoder decode, const std::string& bytes, bool spill = false,
                           uint32_t spillOnly = 0) {
    TestHost host;
    return decodeOn(host, decode, bytes, spill, spillOnly);
}

// Rows of samples ([row][column]) as one vector, to compare with Decoded.
inline std::vector<uint8_t> flat(const std::vector<std::vector<int>>& rows) {
    std::vector<uint8_t> out;
    for (const auto& r : rows)
        for (int v : r) out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline void put16le(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 255);
    s += static_cast<char>((v >> 8) & 255);
}

inline void put32le(std::string& s, uint32_t v) {
    put16le(s, v & 0xFFFF);
    put16le(s, v >> 16);
}

// The file decodes to the rows of samples with the given bilevel flag.
inline void expectDecodesTo(ImageDecoder decode, const std::string& bytes,
                            const std::vector<std::vector<int>>& rows, int bilevel) {
    const Decoded d = decodeBytes(decode, bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.leftovers, "");
    ASSERT_EQ(d.height, rows.size());
    ASSERT_EQ(d.width, rows.empty() ? 0 : rows[0].size());
    EXPECT_EQ(d.samples, flat(rows));
    EXPECT_EQ(d.bilevel, bilevel);
}

// Every failing seek, read or allocation while the file is decoded: the
// decode fails or gives a raster of the file's size, and nothing stays open
// or allocated either way. The first call of each kind serves the headers,
// so failing it refuses the file.
inline void expectEveryFaultEndsCleanly(ImageDecoder decode, const std::string& bytes) {
    TestHost clean;
    const Decoded reference = decodeOn(clean, decode, bytes);
    ASSERT_TRUE(reference.ok);
    sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault}, [&](TestHost& host, const FaultKind&, int n) {
        const Decoded d = decodeOn(host, decode, bytes);
        EXPECT_EQ(d.leftovers, "");
        EXPECT_FALSE(d.storeLeft);
        if (n == 1) {
            EXPECT_FALSE(d.ok);
        } else if (d.ok) {
            EXPECT_EQ(d.width, reference.width);
            EXPECT_EQ(d.height, reference.height);
        }
    });
}

// One file written by another program, with the samples its reference
// decoder gives (see sample_images.py).
struct ReferenceImage {
    std::string name;
    std::string bytes;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> samples;
};

// The folder of reference images, made once per test program and removed at
// its end.
class ReferenceImages {
public:
    static const ReferenceImages& get() {
        static ReferenceImages set;
        return set;
    }
    const std::string& skipReason() const { return skip_; }
    const std::string& error() const { return error_; }

    // The images whose names end in suffix.
    std::vector<ReferenceImage> withSuffix(const std::string& suffix) const {
        std::vector<ReferenceImage> out;
        for (const ReferenceImage& r : images_)
            if (r.name.size() > suffix.size() &&
                r.name.compare(r.name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(r);
        return out;
    }

private:
    ReferenceImages() {
        if (!folder_.ok()) {
            error_ = "no temporary folder";
            return;
        }
        const std::string script = std::string(NORVO_SOURCE_DIR) + "/tests/images/sample_images.py";
        const std::string command = "/usr/bin/python3 " + script + " " + dir_ + " 2>" + dir_ + "/stderr";
        const int status = std::system(command.c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string messages = readFile(dir_ + "/stderr");
        if (code == 77 || code == 127) {
            skip_ = "reference images not made: " +
                    (messages.empty() ? std::string("no /usr/bin/python3") : messages);
            return;
        }
        if (code != 0) {
            error_ = "sample_images.py failed: " + messages;
            return;
        }
        const std::string manifest = readFile(dir_ + "/manifest.txt");
        for (size_t at = 0; at < manifest.size();) {
            size_t end = manifest.find('\n', at);
            if (end == std::string::npos) end = manifest.size();
            ReferenceImage r;
            r.name = manifest.substr(at, end - at);
            at = end + 1;
            if (r.name.empty()) continue;
            r.bytes = readFile(dir_ + "/" + r.name);
            const std::string grey = readFile(dir_ + "/" + r.name + ".grey");
            if (grey.size() < 8) {
                error_ = "no reference samples for " + r.name;
                return;
            }
            const auto u32 = [&grey](size_t i) {
                return static_cast<uint32_t>(static_cast<uint8_t>(grey[i])) |
                       static_cast<uint32_t>(static_cast<uint8_t>(grey[i + 1])) << 8 |
                       static_cast<uint32_t>(static_cast<uint8_t>(grey[i + 2])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(grey[i + 3])) << 24;
            };
            r.width = u32(0);
            r.height = u32(4);
            r.samples.assign(grey.begin() + 8, grey.end());
            images_.push_back(r);
        }
    }
    const TempFolder folder_{"images"};  // removed when the program ends
    const std::string& dir_ = folder_.path();
    std::string skip_, error_;
    std::vector<ReferenceImage> images_;
};

// Every reference image with the suffix decodes to exactly the reference
// samples, in both sample stores, and its bilevel flag tells whether every
// sample is black or white. With libraryMemory, spilling refuses only the
// raster's sample block.
inline void expectReferenceAgreement(ImageDecoder decode, const std::string& suffix, size_t atLeast,
                                     bool libraryMemory = false) {
    const ReferenceImages& set = ReferenceImages::get();
    NORVO_REQUIRE(set.skipReason().empty(), set.skipReason());
    ASSERT_EQ(set.error(), "");
    const std::vector<ReferenceImage> images = set.withSuffix(suffix);
    ASSERT_GE(images.size(), atLeast);
    for (const ReferenceImage& r : images) {
        for (bool spill : {false, true}) {
            SCOPED_TRACE(r.name + (spill ? " (spilled)" : " (in memory)"));
            const uint32_t samples = ((r.width + 7) & ~7u) * ((r.height + 7) & ~7u);
            const Decoded d = decodeBytes(decode, r.bytes, spill, libraryMemory ? samples : 0);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.leftovers, "");
            ASSERT_EQ(d.width, r.width);
            ASSERT_EQ(d.height, r.height);
            size_t wrong = 0;
            for (size_t i = 0; i < r.samples.size(); ++i) {
                if (d.samples[i] != r.samples[i] && wrong++ < 3)
                    ADD_FAILURE() << "sample (" << i % r.width << ", " << i / r.width
                                  << "): " << int(d.samples[i]) << ", reference " << int(r.samples[i]);
            }
            EXPECT_EQ(wrong, 0u);
            bool blackAndWhite = true;
            for (uint8_t s : r.samples) blackAndWhite = blackAndWhite && (s == 0 || s == 255);
            EXPECT_EQ(d.bilevel, blackAndWhite ? 1 : 0);
        }
    }
}

}  // namespace norvo::test
