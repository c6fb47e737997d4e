// The reader of finished documents: a Norvo document (type and creator
// "ZuTa") or a PalmDOC e-book (type "TEXt"), read whole through the host,
// every record checked as it is read.
//
// A Norvo document is read in the order a reader needs it: the database
// header and record list, record 0 (the document header record), the text
// part group by group (each code table, then its pieces, every piece
// decoded to its exact length), and then the records of every kind that
// record 0 names: text formats, external names, links, objects, the page
// table, both bookmark records and the image records. Text positions, which
// the records keep as low halves next to a high half, are widened back to
// 32 bits, and every position must lie within the text. Image bitmaps are
// checked for their layout but not kept; readImageBitmap fetches one.
//
// A PalmDOC e-book gives its text (stored or PalmDOC-compressed, as record 0
// says) and its bookmarks: the 20-byte records after the text, up to the
// first record of another size.
//
// Every limit is checked where a count enters, no record is read beyond its
// size, and every loop is bounded by a count from the file. A failure is a
// return value naming the record and the byte of it where the fault lies.
// All memory comes from the host's alloc; releaseDocument gives it back.
#pragma once

#include <cstdint>

#include "engine/container/header_record.h"
#include "engine/container/palm_database.h"
#include "engine/core/host.h"
#include "engine/core/host_array.h"

namespace norvo {

enum DocumentKind : int {
    NorvoDocument = 1,
    PalmDocBook = 2,
};

// Why a document could not be read. record is the record index, or -1 for
// the database header and record list; offset is the byte within the record
// (within the file for record -1); fileOffset is the same byte in the file.
// what is a static description. hostFailure is true when a host call failed
// (the document itself may be sound).
struct ReadFailure {
    int32_t record;
    uint32_t offset;
    uint32_t fileOffset;
    const char* what;
    bool hostFailure;
};

// One run of a text-format record: [start, end) in one attribute word and,
// when bit 15 of the word is set, one extension word.
struct DocumentRun {
    uint32_t start, end;
    uint16_t attributes, extension;
};

// A link over [start, end); target is a text position or, with the top byte
// 0xFF, an external reference. Fillers are dropped and the entries of one
// link (consecutive, adjacent, same target) joined again.
struct DocumentLink {
    uint32_t start, end, target;
};

// A rule (type 1) or image (type 3); fillers are dropped. word is the rule
// word when flags bit 7 is set; width, height and imageNumber are from an
// image's block.
struct DocumentObject {
    uint32_t position;
    uint8_t type, flags;
    uint16_t word;
    uint16_t width, height, imageNumber;
};

// A name in the document's name pool.
struct DocumentName {
    uint32_t offset;
    uint32_t length;
};

struct DocumentBookmark {
    DocumentName name;
    uint32_t target;
    uint8_t global;  // 1 from the GLOBAL record, 0 from the DOCUMENT record or a PalmDOC
};

// An image record: where its bitmap starts in the file and its layout.
struct DocumentImage {
    uint32_t bitmapOffset;  // file offset of the 16-byte bitmap header
    uint32_t bitmapSize;    // 16 + rowBytes * height
    uint16_t width, height, rowBytes;
    int32_t record;
};

// Records of each kind, for a summary.
struct RecordCounts {
    uint32_t codeTables, compressedPieces, storedPieces;
    uint32_t textFormats, externalNames, links, objects, pageTables, bookmarks, images;
    uint32_t palmDocText, palmDocBookmarks, other;
};

struct Document {
    DocumentKind kind;
    DatabaseHeader database;
    HeaderRecord header;          // Norvo documents only
    uint16_t palmDocCompression;  // PalmDOC only: 1 stored, 2 compressed
    RecordCounts counts;

    uint8_t* text;  // textLength bytes, Windows-1252
    uint32_t textLength;

    HostArray<DocumentRun> runs;
    HostArray<DocumentLink> links;
    HostArray<DocumentObject> objects;
    HostArray<DocumentBookmark> bookmarks;  // global ones first, each record in its order
    HostArray<DocumentName> externalNames;  // name number k is entry k - 1
    HostArray<DocumentImage> images;
    HostArray<uint8_t> names;  // the bytes of bookmark and external names
    // Page boundaries from the page table: pageStart is where the first page
    // it covers starts, pageEnds each page's end, ascending.
    uint32_t pageStart;
    HostArray<uint32_t> pageEnds;
};

// Reads the document on h. True on success (then releaseDocument must follow);
// false with *failure filled and nothing left allocated otherwise.
bool readDocument(const HostCallbacks* host, FileHandle h, Document* document, ReadFailure* failure);

// Gives back every block of a document read with readDocument.
void releaseDocument(const HostCallbacks* host, Document* document);

// Reads image index's bitmap (16-byte header and rows, bitmapSize bytes)
// into out. True on success, false with *failure filled otherwise.
bool readImageBitmap(const HostCallbacks* host, FileHandle h, const Document& document, uint32_t index,
                     uint8_t* out, ReadFailure* failure);

}  // namespace norvo
