// The parse-phase working files of the HTML path and their record layouts.
//
// While pages are parsed, everything but the document text is collected in
// four temporary files:
//
//   StyleStream  one StyleEntry each time the effective style changes and at
//                every page end;
//   LinkStream   one LinkEntry per hyperlink, followed by its target address
//                and its fragment;
//   PageStream   PageEntry records (pages to load or linked to), each
//                followed by its address, mixed with AnchorEntry records
//                (named anchors), each followed by its name;
//   ItemStream   44-byte item headers (rules, page ends, image references,
//                converted image data), each followed by its payload.
//
// The files never leave the conversion. Like the compressor's scratch stream
// they hold plain arrays of numbers in host byte order, written and read back
// whole with exact host reads and writes; the structs below are those arrays,
// field for field, so a record is one write of its header and one write per
// string. An offset is a byte offset into the same file, -1 meaning none; a
// text position counts characters of the one document text of all pages.
// Strings follow their header without a terminator, their lengths being in
// the header; reserved bytes are written as zero and never read.
//
// Records are only ever appended. An append is a seek to the end of the file
// (ItemStream: to the write offset the context tracks; StyleStream: none,
// see appendStyleEntry) and an exact write of the header and the strings; an in-place update is a seek to the
// record, a read of its header and an exact write of the changed header at the same offset. Any seek that
// misses and any short transfer fails the operation (result false); the HTML step sequence then fails the
// conversion. Readers that walk a file sequentially take a short header read as its end.
//
// Strings are stored with their full length. Readers load at most 2047
// characters of one into a 2048-byte buffer and terminate it.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/host.h"
#include "engine/core/request.h"
#include "engine/html/parse_context.h"
#include "engine/html/style_stack.h"

namespace norvo {

// StyleStream: from textPos on, the text carries style. Text before the
// first entry carries the default style; text after the last carries none.
struct StyleEntry {
    uint32_t textPos;
    StyleRecord style;
};
static_assert(sizeof(StyleEntry) == 60, "StyleEntry is 60 bytes");

// LinkEntry flags.
constexpr uint8_t kLinkResolved = 0x01;
constexpr uint8_t kLinkGlobalBookmark = 0x04;    // inside an X-NORVO GLOBAL block
constexpr uint8_t kLinkDocumentBookmark = 0x08;  // inside an X-NORVO DOCUMENT block
constexpr uint8_t kLinkBookName = 0x10;  // a bookmark named apart from its fragment (a book's contents)

// A hash or offset field that holds no value.
constexpr uint32_t kNoHash = 0xFFFFFFFFu;
constexpr int32_t kNoOffset = -1;

// LinkStream: 32 bytes, then addressLength bytes of the target address
// (normalized, without fragment), then fragmentLength bytes of the fragment
// (the text after "#", not decoded).
struct LinkEntry {
    int32_t nextInbound;  // next LinkEntry targeting the same page; -1 = last
    uint32_t start;       // text position where the link's text begins (0 for bookmark links)
    uint32_t end;         // where it ends, exclusive (0 for bookmark links)
    uint32_t target;      // 0 until resolved: a text position, -1 (no location) or an external reference
    uint8_t flags;        // kLinkResolved, kLinkGlobalBookmark, kLinkDocumentBookmark, kLinkBookName
    uint8_t depth;        // link depth of the page holding the link
    uint8_t reserved[2];
    uint32_t addressHash;     // addressHash of the address; kNoHash without one
    uint32_t fragmentHash;    // addressHash of the fragment; kNoHash without one
    uint16_t addressLength;   // 0 = no address
    uint16_t fragmentLength;  // 0 = no fragment
};
static_assert(sizeof(LinkEntry) == 32, "LinkEntry header is 32 bytes");

// PageEntry textStart values that are not text positions.
constexpr int32_t kPageNotLoaded = -1;
constexpr int32_t kPageExternalDocument = -2;  // a "norvo:" address: a separate document

// PageStream: 40 bytes, then addressLength bytes of the normalized address.
// The list starts at offset 0 and runs through next in append order.
struct PageEntry {
    int32_t next;           // next PageEntry in list order; -1 = last
    uint32_t anchorCount;   // anchors the page defined (0 until parsed)
    int32_t firstAnchor;    // offset of the page's first AnchorEntry; -1 until parsed
    uint32_t inboundCount;  // links registered against this page
    int32_t firstInbound;   // LinkStream offset of the first such link; -1 = none
    int32_t lastInbound;    // LinkStream offset of the last such link; -1 = none
    int32_t textStart;      // where the page's text begins; kPageNotLoaded, kPageExternalDocument
    uint32_t addressHash;
    int32_t firstFrame;  // frameset page: PageEntry of its first frame; -1 = none
    uint16_t depth;      // 0 for the start page, else 1 + the least depth of a page linking here
    uint16_t addressLength;
};
static_assert(sizeof(PageEntry) == 40, "PageEntry header is 40 bytes");

// PageStream: 12 bytes, then nameLength bytes of the name as written. One
// page's anchors form one contiguous run (PageEntry records may lie between
// runs), found only through PageEntry::firstAnchor and the name lengths.
struct AnchorEntry {
    uint32_t position;  // text position of the anchor
    uint32_t nameHash;  // addressHash of the name
    uint16_t reserved;
    uint16_t nameLength;
};
static_assert(sizeof(AnchorEntry) == 12, "AnchorEntry header is 12 bytes");

// ItemStream: every entry is a 44-byte header and payloadLength bytes; the
// next entry begins at offset + 44 + payloadLength.
constexpr uint32_t kItemHeaderSize = 44;

enum class ItemKind : uint32_t {
    Rule = 1,
    PageEnd = 2,
    ImageRef = 3,
    ImageData = 4,
};

// The fields every item shares; read any entry as this first.
struct ItemHeader {
    uint32_t position;  // text position (0 for image data)
    ItemKind kind;
    uint32_t payloadLength;
    uint8_t reserved[32];
};

// RuleItem::align.
constexpr uint32_t kRuleCenter = 0;
constexpr uint32_t kRuleRight = 1;
constexpr uint32_t kRuleLeft = 2;

// RuleItem::width: a positive width is in pixels; a percentage of the
// screen's width is stored negated, so -100 is the full width.
constexpr int32_t kFullWidth = -100;
constexpr int32_t percentOfWidth(int32_t percent) { return -percent; }

// A horizontal rule (HR and table rules).
struct RuleItem {
    uint32_t position;
    ItemKind kind;           // Rule
    uint32_t payloadLength;  // 0
    uint32_t align;          // kRuleCenter, kRuleRight, kRuleLeft
    uint32_t noShade;        // 0/1
    int32_t size;            // thickness; HR default 2
    int32_t width;           // > 0 pixels; -1..-100 a percentage, negated (percentOfWidth)
    uint8_t reserved[16];
};

// Where a loaded page's text ends (also the unresolved-links section).
struct PageEndItem {
    uint32_t position;
    ItemKind kind;           // PageEnd
    uint32_t payloadLength;  // 0
    uint8_t reserved[32];
};

// ImageRefItem::align.
constexpr uint32_t kImageLeft = 0;
constexpr uint32_t kImageRight = 1;
constexpr uint32_t kImageCenter = 2;

// An image reference; the payload is the resolved, normalized address.
// Fields dataOffset to imageNumber are 0 until the image is converted.
struct ImageRefItem {
    uint32_t position;
    ItemKind kind;           // ImageRef
    uint32_t payloadLength;  // length of the address
    uint32_t align;          // kImageLeft, kImageRight, kImageCenter
    uint32_t border;         // 0..3
    uint16_t addressLength;  // same as payloadLength
    uint8_t reserved1[2];
    uint32_t dataOffset;  // ItemStream offset of the converted data; 0 = not converted
    uint32_t dataSize;
    uint16_t width;
    uint16_t height;
    uint16_t imageNumber;  // 0-based number of the converted image
    uint8_t reserved2[2];
    int32_t duplicateOf;  // earlier ImageRefItem with the same address; -1 = none
};

// Converted image data, appended while images are loaded; the payload is
// the converted image.
struct ImageDataItem {
    uint32_t position;       // 0
    ItemKind kind;           // ImageData
    uint32_t payloadLength;  // size of the data
    uint16_t width;
    uint16_t height;
    uint16_t imageNumber;
    uint8_t reserved1[2];
    uint32_t size;  // same as payloadLength
    uint8_t reserved2[20];
};

static_assert(sizeof(ItemHeader) == kItemHeaderSize && sizeof(RuleItem) == kItemHeaderSize &&
                  sizeof(PageEndItem) == kItemHeaderSize && sizeof(ImageRefItem) == kItemHeaderSize &&
                  sizeof(ImageDataItem) == kItemHeaderSize,
              "every item header is 44 bytes");

// An item header seen as the kind its `kind` field names.
template <class Item>
Item itemAs(const ItemHeader& header) {
    static_assert(sizeof(Item) == kItemHeaderSize, "an item header");
    Item item;
    std::memcpy(&item, &header, sizeof item);
    return item;
}

// ---- Plain record access (any of the four files) ----------------------------

// Appends header (size bytes) and then each string at the end of the file;
// *offset receives where the record begins. False on a failed seek or a
// short write.
bool appendRecord(const HostCallbacks* host, FileHandle file, const void* header, uint32_t size,
                  const void* string1, uint32_t length1, const void* string2, uint32_t length2,
                  uint32_t* offset);

// Reads or rewrites size bytes at offset. False on a missed seek or a short
// transfer.
bool readRecord(const HostCallbacks* host, FileHandle file, uint32_t offset, void* header, uint32_t size);
bool rewriteRecord(const HostCallbacks* host, FileHandle file, uint32_t offset, const void* header,
                   uint32_t size);

// Reads the string of `length` bytes at offset into out: at most 2047 of
// them, then a NUL. False on a missed seek or a short read.
bool readString(const HostCallbacks* host, FileHandle file, uint32_t offset, uint32_t length,
                char out[kAddressCapacity]);

// ---- StyleStream -------------------------------------------------------------

// Appends the entry (textPos, style). StyleStream is written only by these
// appends and read only once the parse is over, so its position always
// stays at its end: an append is one write, as the compressor's tokens go
// to its scratch stream.
bool appendStyleEntry(const HostCallbacks* host, FileHandle styleStream, uint32_t textPos,
                      const StyleRecord& style);

// Appends (textPos, style) to the context's StyleStream: through its
// append buffer when it has one, else at once. False when a write fails.
bool appendStyleEntry(TextOutput* out, uint32_t textPos, const StyleRecord& style);

// Append buffers. While a page is parsed its style entries, links and
// items are only appended, never read, so they are collected in a
// 4096-byte host block each and written a block at a time: the context's
// styleBuffer, linkBuffer and itemBuffer (null: every append is written at
// once). openAppendBuffers takes the blocks; flushAppendBuffers writes what
// they hold, and must run before any of the three files is read (the
// registry flushes the link buffer itself before it reads links or asks for
// the file's end); closeAppendBuffers frees them on every way out.
bool openAppendBuffers(ParseContext* ctx);

// Append a run of whole records made elsewhere (StyleEntry records;
// LinkEntry records with their strings) after what the buffer holds: the
// buffer is written first, then the run with one write. False when a
// write fails.
bool appendStyleRun(TextOutput* out, const void* records, uint32_t size);
bool appendLinkRun(ParseContext* ctx, const void* records, uint32_t size);
bool flushAppendBuffers(ParseContext* ctx);
void closeAppendBuffers(ParseContext* ctx);

// ---- LinkStream and PageStream -----------------------------------------------

// Appends a LinkEntry with its address (entry.addressLength bytes) and
// fragment (entry.fragmentLength bytes); either may be null when its length
// is 0. The context form goes through the context's link buffer, whose
// entries have no offset until it is flushed.
bool appendLinkEntry(const HostCallbacks* host, FileHandle linkStream, const LinkEntry& entry,
                     const char* address, const char* fragment, uint32_t* offset);
bool appendLinkEntry(ParseContext* ctx, const LinkEntry& entry, const char* address, const char* fragment);
bool flushLinkBuffer(ParseContext* ctx);
bool readLinkEntry(const HostCallbacks* host, FileHandle linkStream, uint32_t offset, LinkEntry* entry);
bool rewriteLinkEntry(const HostCallbacks* host, FileHandle linkStream, uint32_t offset,
                      const LinkEntry& entry);
bool readLinkAddress(const HostCallbacks* host, FileHandle linkStream, uint32_t offset,
                     const LinkEntry& entry, char out[kAddressCapacity]);
bool readLinkFragment(const HostCallbacks* host, FileHandle linkStream, uint32_t offset,
                      const LinkEntry& entry, char out[kAddressCapacity]);

bool appendPageEntry(const HostCallbacks* host, FileHandle pageStream, const PageEntry& entry,
                     const char* address, uint32_t* offset);
bool readPageEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset, PageEntry* entry);
bool rewritePageEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                      const PageEntry& entry);
bool readPageAddress(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                     const PageEntry& entry, char out[kAddressCapacity]);

bool appendAnchorEntry(const HostCallbacks* host, FileHandle pageStream, const AnchorEntry& entry,
                       const char* name, uint32_t* offset);
bool readAnchorEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset, AnchorEntry* entry);
bool rewriteAnchorEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                        const AnchorEntry& entry);
bool readAnchorName(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                    const AnchorEntry& entry, char out[kAddressCapacity]);

// ---- ItemStream --------------------------------------------------------------
//
// The appends write at the context's itemStreamOffset and keep its item
// bookkeeping: itemStreamOffset, itemCount, and for image references
// imageRefCount, firstImageOffset and lastImageOffset, for image data
// firstImageDataOffset. Without an itemStream only itemCount advances and
// the append succeeds. A failed append sets the context's writeFailed: the
// file may hold part of the entry.

bool appendRuleItem(ParseContext* ctx, uint32_t position, uint32_t align, uint32_t noShade, int32_t size,
                    int32_t width);
bool appendPageEndItem(ParseContext* ctx, uint32_t position);

// address: length bytes (the resolved, normalized image address). *offset,
// when not null, receives the entry's offset.
bool appendImageRefItem(ParseContext* ctx, uint32_t position, uint32_t align, uint32_t border,
                        const char* address, uint32_t length, uint32_t* offset);

// Appends an ImageDataItem with size bytes of converted data.
bool appendImageDataItem(ParseContext* ctx, uint16_t width, uint16_t height, uint16_t imageNumber,
                         const void* data, uint32_t size, uint32_t* offset);

// Appends a rule, page end or image reference made elsewhere (header and
// its payload of header.payloadLength bytes) as the appends above would,
// with the same bookkeeping.
bool appendItemCopy(ParseContext* ctx, const ItemHeader& header, const void* payload);

// Reads or rewrites the 44-byte header at offset (any of the item structs).
// A short read gives false, which a sequential walk takes as the end.
template <class Item>
bool readItem(const HostCallbacks* host, FileHandle itemStream, uint32_t offset, Item* item) {
    static_assert(sizeof(Item) == kItemHeaderSize, "an item header");
    return readRecord(host, itemStream, offset, item, kItemHeaderSize);
}
template <class Item>
bool rewriteItem(const HostCallbacks* host, FileHandle itemStream, uint32_t offset, const Item& item) {
    static_assert(sizeof(Item) == kItemHeaderSize, "an item header");
    return rewriteRecord(host, itemStream, offset, &item, kItemHeaderSize);
}

// The offset of the entry after the one at offset.
inline uint32_t nextItemOffset(uint32_t offset, const ItemHeader& header) {
    return offset + kItemHeaderSize + header.payloadLength;
}

// Reads the address of the ImageRefItem at offset (at most 2047 characters).
bool readImageAddress(const HostCallbacks* host, FileHandle itemStream, uint32_t offset,
                      const ImageRefItem& item, char out[kAddressCapacity]);

}  // namespace norvo
