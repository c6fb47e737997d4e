// The document reader against a document laid out by hand: the one-image
// document, whose every byte the format fixes.
#include "tests/support/document_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/host.h"
#include "tests/assembly/record_fixture.h"
#include "tests/support/documents.h"

namespace norvo {
namespace {

using test::hex;

void set16(std::string& f, size_t at, uint32_t v) {
    f[at] = static_cast<char>(v >> 8);
    f[at + 1] = static_cast<char>(v);
}

// A one-image document with a 3 x 2 bitmap: black, white, black / white,
// black, white.
std::string oneImageDocument() {
    std::string f(252, '\0');
    std::memcpy(&f[0], "pic", 3);
    set16(f, 34, 0x0100);
    std::memcpy(&f[60], "ZuTaZuTa", 8);
    set16(f, 76, 6);
    const uint32_t offsets[] = {128, 192, 208, 216, 230, 250};
    for (uint32_t n = 0; n < 6; ++n) {
        set16(f, 78 + 8 * n + 2, offsets[n]);
        f[78 + 8 * n + 5] = static_cast<char>(n);
    }
    std::string r0 =
        hex("0040 0001 01000100") + "ZuTa" + hex("00000001 0008 0003 0003 0001 0004 0000 0004 0001");
    r0 += hex("00000000 0001 0000 0000 0000 0000 0000 0000 0005 0001 0000 00000000 00000000");
    EXPECT_EQ(r0.size(), 64u);
    f.replace(128, 64, r0);
    f.replace(192, 16, hex("04 01 00 03 00 24 38 20 00 00 00 00 0C 1F FD D2"));
    f.replace(208, 8, hex("04 02 00 01 00 00 00 02"));
    f.replace(216, 14, hex("00 00 00 00 00 01 00 00 00 01 00 03 00 00"));
    f.replace(230, 20, hex("00 00 00 00 00 01 00 00 03 80 00 0C 00 08 00 03 00 02 00 00"));
    f.replace(250, 2, hex("02 01"));
    f += hex("0003 0002 0002 0000 0000 0000 0000 0000");  // 3 x 2, rowBytes 2
    f += hex("BF FF 5F FF");                              // padding bits are 1
    return f;
}

TEST(DocumentReader, DecodesTheOneImageDocument) {
    const test::ReadDocument d = test::readDocument(oneImageDocument());
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.text, "\n");
    ASSERT_EQ(d.runs.size(), 1u);
    EXPECT_EQ(d.runs[0].start, 0u);
    EXPECT_EQ(d.runs[0].end, 1u);
    EXPECT_EQ(d.runs[0].attributes, 3);
    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].type, 3);
    EXPECT_EQ(d.objects[0].imageWidth, 3);
    EXPECT_EQ(d.objects[0].imageNumber, 0);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_TRUE(d.images[0].pixel(0, 0));
    EXPECT_FALSE(d.images[0].pixel(1, 0));
    EXPECT_TRUE(d.images[0].pixel(1, 1));
    EXPECT_EQ(d.header.pageCount, 1u);
    EXPECT_TRUE(d.pageEnds.empty());
}

// Each fault is one the encoders could make; the reader must name it.
TEST(DocumentReader, RejectsRecordsThatDisagreeWithTheirCounts) {
    struct Case {
        const char* what;
        size_t at;
        std::string bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"run count 2 in a one-run record", 216 + 4, hex("0002"), "text-format record 0"},
        {"object record's image word not its block", 230 + 10, hex("000E"), "object record 0"},
        {"image count beyond the records", 128 + 52, hex("0002"), "records appended"},
        {"object group where the text-format group is", 128 + 28, hex("0003"), "object records start"},
        {"rowBytes odd", 252 + 4, hex("0001"), "image record 0"},
    };
    for (const Case& c : cases) {
        std::string f = oneImageDocument();
        f.replace(c.at, c.bytes.size(), c.bytes);
        const test::ReadDocument d = test::readDocument(f);
        EXPECT_NE(d.error.find(c.error), std::string::npos) << c.what << ": " << d.error;
    }
}

// A PalmDOC with bookmarks, converted by the engine: the document bookmark
// record counts its pad byte, and the targets lead to the same words.
TEST(DocumentReader, DecodesAConvertedPalmDocWithItsBookmarks) {
    test::TestHost host;
    const std::string text = "alpha beta gamma";
    host.setFile("in.pdb", test::makePalmDoc({text}, 1, {{"Be", 6}, {"Gamma", 11}},
                                             static_cast<uint32_t>(text.size())));
    ASSERT_EQ(convertDocument(host.requestFor("in.pdb", "out.pdb", "doc")), Success);
    const test::ReadDocument d = test::readDocument(host.file("out.pdb"));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.text, text);
    ASSERT_EQ(d.documentBookmarks.size(), 2u);
    EXPECT_EQ(d.documentBookmarkNameBytes, 10u);  // two names, their 0 bytes and the pad
    EXPECT_EQ(d.textAt(d.documentBookmarks[0].target, 4), "beta");
    EXPECT_EQ(d.documentBookmarks[1].name, "Gamma");
    EXPECT_EQ(d.textAt(d.documentBookmarks[1].target, 5), "gamma");
    EXPECT_FALSE(d.hasGlobalBookmarks);
    EXPECT_EQ(d.header.documentBookmarksRecord, d.header.textRecordCount);
    EXPECT_EQ(host.leftovers(), "");
}

}  // namespace
}  // namespace norvo
