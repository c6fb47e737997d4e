// Reads a whole converted document back: the container, record 0, the text
// (through the compressed bit stream, decoded by zlib) and every kind of
// formatting record, with every text position widened back to 32 bits.
//
// The reader is strict: each record must have exactly the length its own
// counts give, positions must advance the way the format allows, and the
// groups must lie where record 0 says. Anything else is reported in
// `error` (empty when the whole document decoded), so a test can first
// assert that the document is sound and then ask questions about it:
//
//   ReadDocument d = readDocument(host.file("out.pdb"));
//   ASSERT_EQ(d.error, "");
//   EXPECT_EQ(d.linkTargetText("two", 6), "Target");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/documents.h"

namespace norvo::test {

struct DocumentHeader {
    uint32_t recordSize = 0, fixedWord = 0, textLength = 0, recordsPerGroup = 0, textRecordCount = 0;
    uint32_t textFormatFirst = 0, textFormatCount = 0, linkFirst = 0, linkCount = 0;
    uint32_t objectFirst = 0, objectCount = 0, documentDate = 0, pageCount = 0;
    uint32_t pageTableFirst = 0, pageTableCount = 0, globalBookmarksRecord = 0, documentBookmarksRecord = 0;
    uint32_t externalNameFirst = 0, externalNameCount = 0, imageFirst = 0, imageCount = 0;
    uint32_t softPageBoundaries = 0, reserved1 = 0, reserved2 = 0;
    std::string fixedBytes, formatTag;
};

// One run of a text-format record: [start, end) in one attribute word.
struct FormatRun {
    uint32_t start = 0, end = 0;
    uint16_t attributes = 0;
    bool hasExtension = false;
    uint16_t extension = 0;
    uint32_t record = 0;  // index among the text-format records
};

// One entry of a link record; fillers have length 0 and target 0.
struct LinkSpan {
    uint32_t start = 0, length = 0, target = 0;
    uint32_t record = 0;
    bool filler() const { return length == 0 && target == 0; }
    bool external() const { return (target >> 24) == 0xFF; }
};

// One entry of an object record, with its word and image block decoded.
struct ObjectEntry {
    uint32_t position = 0;
    uint8_t type = 0, flags = 0;  // type 0 filler, 1 rule, 3 image
    bool hasWord = false;
    uint16_t word = 0;
    uint16_t imageWidth = 0, imageHeight = 0, imageNumber = 0;  // image entries
    uint32_t record = 0;
};

struct DocumentBookmark {
    std::string name;
    uint32_t target = 0;
};

// One image record: the bitmap after the two bytes 02 01.
struct DocumentImage {
    uint16_t width = 0, height = 0, rowBytes = 0;
    std::string bitmap;                        // 16-byte header and rows
    bool pixel(uint32_t x, uint32_t y) const;  // true = black
};

struct ReadDocument {
    std::string error;  // empty when the whole document decoded
    Database db;
    DocumentHeader header;
    std::string text;
    std::vector<FormatRun> runs;
    std::vector<std::string> externalNames;  // name 1 is externalNames[0]
    std::vector<LinkSpan> links;             // fillers included
    std::vector<ObjectEntry> objects;        // fillers included
    uint32_t firstPageStart = 0;             // start of the first page in the page table
    std::vector<uint32_t> pageEnds;          // from the page-table records
    uint32_t pageTableFirstNumber = 0;
    bool hasGlobalBookmarks = false, hasDocumentBookmarks = false;
    uint32_t documentBookmarkNameBytes = 0, globalBookmarkNameBytes = 0;
    std::vector<DocumentBookmark> globalBookmarks, documentBookmarks;
    std::vector<DocumentImage> images;

    // The position of the first occurrence of s in the text at or after
    // from; npos when there is none.
    size_t find(const std::string& s, size_t from = 0) const;
    std::string textAt(uint32_t position, size_t length) const;
    // The run covering a position, or null.
    const FormatRun* runAt(uint32_t position) const;
    // The link entry (not a filler) covering a position, or null.
    const LinkSpan* linkAt(uint32_t position) const;
    // The link over the first occurrence of word: its target, and the text
    // of `length` characters there ("" when the word has no link or the
    // target is external or outside the text).
    const LinkSpan* linkOver(const std::string& word) const;
    std::string linkTargetText(const std::string& word, size_t length) const;
    // Links without fillers, merged back into whole spans where pieces of
    // one link follow each other with the same target.
    std::vector<LinkSpan> mergedLinks() const;
    std::vector<ObjectEntry> realObjects() const;  // fillers dropped
    // The text of each page, cut at the page ends of the page table (the
    // whole text when the document has no page table).
    std::vector<std::string> pages() const;
};

ReadDocument readDocument(const std::string& file);

// Decoders of single records, for encoder tests that look at RecordStream
// directly. Each appends what it decodes and returns "" or an error.
std::string decodeTextFormatRecord(const std::string& r, uint32_t index, std::vector<FormatRun>* runs);
std::string decodeExternalNameRecord(const std::string& r, std::vector<std::string>* names);
std::string decodeLinkRecord(const std::string& r, uint32_t index, std::vector<LinkSpan>* links);
std::string decodeObjectRecord(const std::string& r, uint32_t index, std::vector<ObjectEntry>* objects);
std::string decodePageTableRecord(const std::string& r, bool first, uint32_t* firstStart,
                                  uint32_t* firstNumber, std::vector<uint32_t>* pageEnds);
// *nameBytes gets the header field as written (the HTML path leaves the pad
// byte out of it, the DOC input counts it).
std::string decodeBookmarkRecord(const std::string& r, std::vector<DocumentBookmark>* marks,
                                 uint32_t* nameBytes);
std::string decodeImageRecord(const std::string& r, DocumentImage* image);

// RecordStream and RecordIndex contents (the index in host byte order)
// split into records.
std::vector<std::string> splitRecordStream(const std::string& stream, const std::string& index,
                                           std::string* error);

}  // namespace norvo::test
