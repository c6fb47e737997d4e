// What the documents that describe a book say: the container names the
// package document; the package document gives the title, the manifest
// (every file of the book with its media type) and the spine (the reading
// order, as manifest items); the navigation document (EPUB 3) or the NCX
// (EPUB 2) gives the table of contents.
//
// Everything is read from documents already in memory into host blocks;
// nothing here touches the archive. Counts and lengths are bounded by the
// documents' own sizes, so a hostile document costs at most a few times
// its size.
//
// REFERENCES
// EPUB 3.3 (W3C Recommendation, 2023): 4.2 (the container, META-INF/
// container.xml), 5 (the package document: metadata, manifest, spine), 7
// (the navigation document); the Open Packaging Format 2.0.1, 2.4.1 (the
// NCX).
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

constexpr uint32_t kBookTitleCapacity = 256;
constexpr uint32_t kBookmarkNameCapacity = 256;  // 255 characters and a NUL

// What a manifest item is, from its media type.
enum class ItemType : uint8_t {
    Page,   // XHTML or HTML
    Image,  // JPEG, PNG, GIF or BMP
    Svg,
    Ncx,
    Other,
};

struct ManifestItem {
    uint32_t id;    // offsets of NUL-terminated strings in BookPackage::strings
    uint32_t href;  // as written: relative to the package document, not decoded
    ItemType type;
    uint8_t isNav;  // the properties list holds "nav"
};

struct BookPackage {
    char title[kBookTitleCapacity];  // the first dc:title, in document bytes; may be empty
    uint32_t itemCount;
    uint32_t spineCount;
    const ManifestItem* items;
    const uint32_t* spine;  // manifest indices in reading order
    const char* strings;
    int32_t ncx;  // the spine's toc item, else the first NCX item; -1 for none
    int32_t nav;  // the item with the "nav" property; -1 for none
    void* blocks[4];
};

// The package document's path in the archive, from container.xml: the
// first rootfile of the package media type, else the first rootfile, into
// out (NUL-terminated, cut to capacity - 1). False when there is none.
bool readContainer(const uint8_t* xml, uint32_t size, char* out, uint32_t capacity);

// Reads a package document. False when a block cannot be had; a document
// with no manifest or spine is read as an empty book.
bool readPackage(const HostCallbacks* host, const uint8_t* xml, uint32_t size, BookPackage* out);

void releasePackage(const HostCallbacks* host, BookPackage* package);

// The entries of a table of contents in document order (nested entries
// after their parent): href as written, relative to the document that
// holds it, and its label in document bytes, cut to 255 characters.
struct TableOfContents {
    uint32_t count;
    const char* entries;  // per entry: href NUL, label NUL
    void* block;
};

// Reads the entries of an EPUB 3 navigation document's "toc" nav (the
// first nav when none is marked), or of an NCX's navMap. False when a
// block cannot be had.
bool readNavigation(const HostCallbacks* host, const uint8_t* xml, uint32_t size, bool isNcx,
                    TableOfContents* out);

void releaseContents(const HostCallbacks* host, TableOfContents* contents);

}  // namespace norvo
