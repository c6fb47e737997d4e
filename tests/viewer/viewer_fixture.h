// What the viewer tests share: running the two programs, reading a document
// with the engine's reader on the test host, comparing what it read with the
// independent test reader, and taking the inline PNGs of a page apart.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/container/document_reader.h"
#include "engine/core/host_io.h"
#include "tests/support/document_reader.h"
#include "tests/support/files.h"
#include "tests/support/test_host.h"

namespace norvo::test {

// A fresh directory under /tmp, removed with everything in it.
class TempDir {
public:
    // mkdtemp fills in the X characters in place, so the template has to be a writable array. When
    // it fails, path_ stays empty, which tells the destructor that there is nothing to remove.
    TempDir() {
        char t[] = "/tmp/norvo-view-XXXXXX";
        if (mkdtemp(t) != nullptr) path_ = t;
    }
    ~TempDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The single-quoted shell form of s.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    // A single quote cannot be escaped between single quotes, so each one closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Command {
    int status = -1;  // exit status, -1 when it did not exit
    std::string out, err;
};

// Runs a shell command line with standard output and error captured.
inline Command runCommand(const std::string& line) {
    // The directory goes away when the function returns, so both files have to be read into c
    // before that.
    TempDir dir;
    const std::string out = dir / "out", err = dir / "err";
    // The parentheses make a subshell, so the redirections cover the whole line and not just the
    // last command of something like "a; b". A program that reads standard input gets end of file
    // at once instead of waiting.
    const int s =
        std::system(("(" + line + ") >" + quoted(out) + " 2>" + quoted(err) + " </dev/null").c_str());
    Command c;
    c.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    c.out = readFile(out);
    c.err = readFile(err);
    return c;
}

// A document read by the engine's reader from bytes on a test host.
struct EngineRead {
    // Members are destroyed after the destructor's body has run, so the callbacks are still there
    // when releaseDocument needs them.
    TestHost host;
    Document document{};
    ReadFailure failure{};
    int ok = 0;
    explicit EngineRead(const std::string& bytes) {
        host.setFile("doc", bytes);
        const HostCallbacks* cb = host.callbacks();
        HostFile file(cb, cb->open(cb->userData, "doc", 0));
        ok = readDocument(cb, file.get(), &document, &failure);
    }
    ~EngineRead() {
        if (ok) releaseDocument(host.callbacks(), &document);
    }
    // A copy would release the same document a second time.
    EngineRead(const EngineRead&) = delete;
    EngineRead& operator=(const EngineRead&) = delete;
};

// Everything the engine's reader gave equals what the test reader gave.
inline void expectSameAsTestReader(const Document& e, const ReadDocument& r) {
    // A failed ASSERT_EQ returns from this function. The count of each list is asserted before its
    // loop, which keeps the indexes in range for both readers.
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(e.text), e.textLength), r.text);
    ASSERT_EQ(e.runs.count, r.runs.size());
    for (uint32_t i = 0; i < e.runs.count; ++i) {
        EXPECT_EQ(e.runs.data[i].start, r.runs[i].start) << i;
        EXPECT_EQ(e.runs.data[i].end, r.runs[i].end) << i;
        EXPECT_EQ(e.runs.data[i].attributes, r.runs[i].attributes) << i;
        EXPECT_EQ(e.runs.data[i].extension, r.runs[i].hasExtension ? r.runs[i].extension : 0) << i;
    }
    const std::vector<LinkSpan> links = r.mergedLinks();
    ASSERT_EQ(e.links.count, links.size());
    for (uint32_t i = 0; i < e.links.count; ++i) {
        EXPECT_EQ(e.links.data[i].start, links[i].start) << i;
        // The engine stores where a link ends, the test reader how long it is: start 10 with
        // length 5 must match end 15.
        EXPECT_EQ(e.links.data[i].end, links[i].start + links[i].length) << i;
        EXPECT_EQ(e.links.data[i].target, links[i].target) << i;
    }
    const std::vector<ObjectEntry> objects = r.realObjects();
    ASSERT_EQ(e.objects.count, objects.size());
    for (uint32_t i = 0; i < e.objects.count; ++i) {
        const DocumentObject& o = e.objects.data[i];
        EXPECT_EQ(o.position, objects[i].position) << i;
        EXPECT_EQ(o.type, objects[i].type) << i;
        EXPECT_EQ(o.flags, objects[i].flags) << i;
        EXPECT_EQ(o.word, objects[i].hasWord ? objects[i].word : 0) << i;
        if (o.type == 3) {
            EXPECT_EQ(o.width, objects[i].imageWidth) << i;
            EXPECT_EQ(o.height, objects[i].imageHeight) << i;
            EXPECT_EQ(o.imageNumber, objects[i].imageNumber) << i;
        }
    }
    ASSERT_EQ(e.pageEnds.count, r.pageEnds.size());
    for (uint32_t i = 0; i < e.pageEnds.count; ++i) EXPECT_EQ(e.pageEnds.data[i], r.pageEnds[i]) << i;
    if (!r.pageEnds.empty()) {
        EXPECT_EQ(e.pageStart, r.firstPageStart);
    }
    // The engine lists the global bookmarks first and the document's own after them, so marks is
    // joined in that order. With 2 global ones, entries 0 and 1 must have global set to 1 and the
    // rest 0.
    std::vector<DocumentBookmark> marks = r.globalBookmarks;
    marks.insert(marks.end(), r.documentBookmarks.begin(), r.documentBookmarks.end());
    ASSERT_EQ(e.bookmarks.count, marks.size());
    for (uint32_t i = 0; i < e.bookmarks.count; ++i) {
        const norvo::DocumentBookmark& b = e.bookmarks.data[i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.names.data) + b.name.offset, b.name.length),
                  marks[i].name);
        EXPECT_EQ(b.target, marks[i].target);
        EXPECT_EQ(b.global, i < r.globalBookmarks.size() ? 1 : 0);
    }
    ASSERT_EQ(e.externalNames.count, r.externalNames.size());
    for (uint32_t i = 0; i < e.externalNames.count; ++i)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.names.data) + e.externalNames.data[i].offset,
                              e.externalNames.data[i].length),
                  r.externalNames[i]);
    ASSERT_EQ(e.images.count, r.images.size());
    for (uint32_t i = 0; i < e.images.count; ++i) {
        EXPECT_EQ(e.images.data[i].width, r.images[i].width);
        EXPECT_EQ(e.images.data[i].height, r.images[i].height);
        // Only the size of the bitmap is compared here; expectImagesEqualBitmaps compares pixels.
        EXPECT_EQ(e.images.data[i].bitmapSize, r.images[i].bitmap.size());
    }
}

// Collects six bits per digit in v and takes out a byte once eight or more are waiting. In "TWFu",
// T is 19 and W is 22, so v is 1238 with 12 bits; shifted right by 4 that is 77, the letter M, and
// 4 bits wait for the next digit. Bits left at the end are dropped.
inline std::string fromBase64(const std::string& s) {
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (char c : s) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // strchr also finds the terminating zero, so without this test a zero byte would count as
        // digit 64.
        const char* p = c == 0 ? nullptr : std::strchr(digits, c);
        if (p == nullptr) continue;  // '=' and anything else
        v = (v << 6) | static_cast<uint32_t>(p - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((v >> bits) & 0xFF));
        }
    }
    return out;
}

// An image of a page: its number (from the alt text) and its pixels,
// true = black, decoded from the PNG with zlib, every CRC checked.
struct PageImage {
    uint32_t number = 0, width = 0, height = 0;
    std::vector<bool> black;
    std::string error;  // empty when the PNG decoded
};

inline PageImage decodePng(const std::string& png) {
    PageImage im;
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        im.error = "no PNG signature";
        return im;
    }
    std::string idat;
    size_t p = 8;
    bool ended = false;
    // A chunk is 12 bytes plus its data: length, type, data, CRC. So p + 12 has to fit before the
    // length is read, and p + 12 + n before the data and the CRC are.
    while (!ended && p + 12 <= png.size()) {
        const uint32_t n = be32(png, p);
        const std::string type = png.substr(p + 4, 4);
        if (p + 12 + n > png.size()) break;
        // The CRC covers the type and the data but not the length, hence the start at p + 4 and
        // the n + 4 bytes.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + p + 4), n + 4);
        if (crc != be32(png, p + 8 + n)) im.error = "bad CRC in " + type;
        if (type == "IHDR") {
            im.width = be32(png, p + 8);
            im.height = be32(png, p + 12);
            // After the height come bit depth 1, colour type 0 (grey), and 0 for compression,
            // filter and interlace. The length 5 is passed because a plain literal would end at
            // its first zero byte.
            if (png.substr(p + 16, 5) != std::string("\x01\x00\x00\x00\x00", 5)) im.error = "not 1-bit grey";
        } else if (type == "IDAT") {
            // The compressed stream may be split over several IDAT chunks; only the joined data
            // inflates.
            idat += png.substr(p + 8, n);
        } else if (type == "IEND") {
            ended = true;
        }
        p += 12 + n;
    }
    if (!ended && im.error.empty()) im.error = "no IEND";
    // A row is one filter byte and then its pixels, eight to a byte: width 10 gives 2 + 1 = 3
    // bytes.
    const size_t stride = (im.width + 7) / 8 + 1;
    std::string raw(stride * im.height, '\0');
    // uncompress takes the room in raw from rawSize and puts back the number of bytes it wrote, so
    // a stream that is too short is caught too.
    uLongf rawSize = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                   reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
        rawSize != raw.size()) {
        if (im.error.empty()) im.error = "IDAT does not inflate to the rows";
        return im;
    }
    for (uint32_t y = 0; y < im.height; ++y) {
        if (raw[y * stride] != 0 && im.error.empty()) im.error = "row filter other than None";
        // The leftmost pixel is the highest bit, and 0 is black in 1-bit grey. Pixel 10 is bit 5
        // of the row's second data byte. Padding bits are not reached, so black gets exactly width
        // entries per row.
        for (uint32_t x = 0; x < im.width; ++x)
            im.black.push_back(((static_cast<uint8_t>(raw[y * stride + 1 + x / 8]) >> (7 - x % 8)) & 1) == 0);
    }
    return im;
}

// The inline images of a page, in page order.
inline std::vector<PageImage> pageImages(const std::string& html) {
    std::vector<PageImage> images;
    const std::string alt = "alt=\"image ", src = "src=\"data:image/png;base64,";
    for (size_t at = html.find("<img "); at != std::string::npos; at = html.find("<img ", at + 1)) {
        const size_t end = html.find('>', at);
        const std::string tag = html.substr(at, end - at);
        const size_t a = tag.find(alt), s = tag.find(src);
        PageImage im;
        if (a == std::string::npos || s == std::string::npos) {
            im.error = "image without its number or data URL";
        } else {
            const size_t from = s + src.size();
            im = decodePng(fromBase64(tag.substr(from, tag.find('"', from) - from)));
            // Set after decodePng, whose result replaces the whole of im. stoul stops at the
            // closing quote, so "image 12" gives 12.
            im.number = static_cast<uint32_t>(std::stoul(tag.substr(a + alt.size())));
        }
        images.push_back(im);
    }
    return images;
}

// Every image of a page shows the bitmap of its image record, pixel for pixel.
inline void expectImagesEqualBitmaps(const std::string& html, const ReadDocument& d, size_t expectedPlaces) {
    const std::vector<PageImage> images = pageImages(html);
    // Places are counted, not records: a bitmap shown twice in the page counts twice.
    EXPECT_EQ(images.size(), expectedPlaces);
    for (const PageImage& im : images) {
        ASSERT_EQ(im.error, "");
        ASSERT_LT(im.number, d.images.size());
        const test::DocumentImage& bitmap = d.images[im.number];
        ASSERT_EQ(im.width, bitmap.width);
        ASSERT_EQ(im.height, bitmap.height);
        uint32_t differ = 0;
        for (uint32_t y = 0; y < im.height; ++y)
            for (uint32_t x = 0; x < im.width; ++x)
                differ += im.black[y * im.width + x] != bitmap.pixel(x, y);
        EXPECT_EQ(differ, 0u) << "image " << im.number;
    }
}

// Windows-1252 (card suits at 0x8D..0x90) as UTF-8, from a table of its own.
inline std::string utf8Of(const std::string& text) {
    static const char* const kHigh[32] = {
        "\u20AC", "\xC2\x81", "\u201A", "\u0192", "\u201E", "\u2026",   "\u2020", "\u2021",
        "\u02C6", "\u2030",   "\u0160", "\u2039", "\u0152", "\u2666",   "\u2663", "\u2665",
        "\u2660", "\u2018",   "\u2019", "\u201C", "\u201D", "\u2022",   "\u2013", "\u2014",
        "\u02DC", "\u2122",   "\u0161", "\u203A", "\u0153", "\xC2\x9D", "\u017E", "\u0178"};
    std::string out;
    for (char ch : text) {
        const uint8_t c = static_cast<uint8_t>(ch);
        if (c < 0x80) {
            out += ch;
        } else if (c < 0xA0) {
            out += kHigh[c - 0x80];
        } else {
            // From 0xA0 up a byte is its own code point and takes two UTF-8 bytes: 0xE9 becomes
            // 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace norvo::test
