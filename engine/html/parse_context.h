// The state of the HTML path for one conversion.
//
// One ParseContext carries everything the HTML reader needs while it parses
// the pages of a conversion, in named parts: the lexer's character source
// and current tag, the text output with its requested line breaks and style
// entries, the page's paths and open link and anchor, the registry's page
// and link bookkeeping, the items and the tables; beside them the options
// and the style stack. Code that needs one part takes only that part: the
// lexer reads a CharSource into a CurrentTag, text emission writes a
// TextOutput. The context is allocated once through the host (it is far
// too large for a stack) and holds only fixed-capacity arrays, so parsing a
// page allocates nothing.
//
// Text positions (textPos and every position recorded from it) count the
// characters of the one document text that all pages of a conversion form.
#pragma once

#include <cstdint>

#include "engine/core/cp1252.h"
#include "engine/core/host.h"
#include "engine/html/paths.h"

namespace norvo {

struct StyleStack;    // the stack of open formatting elements
struct PageIndex;     // the link registry's sorted table of page addresses
struct AppendBuffer;  // records on their way to the end of a working file

constexpr uint32_t kInputBlockSize = 1024;     // bytes of the page read per block
constexpr uint32_t kTagNameSize = 32;          // tag name: 31 characters and a NUL
constexpr uint32_t kMaxAttributes = 32;        // attributes stored per tag
constexpr uint32_t kAttributePoolSize = 4096;  // bytes for attribute names and values
constexpr uint32_t kTextChunkSize = 4096;      // one run of text from the text readers
constexpr uint32_t kOutputBufferSize = 4096;   // output in front of TextStream
constexpr uint32_t kTitleSize = 256;           // the page's TITLE: 255 characters and a NUL
constexpr uint32_t kTableLevels = 16;          // nesting levels of tables with state
constexpr uint32_t kAnchorGroupKept = 8;       // pending anchors whose offsets are kept

// The state of one table level (tableState).
constexpr uint8_t kTableStarted = 1;    // no row or cell yet
constexpr uint8_t kTableInRow = 2;      // a row started, no cell yet
constexpr uint8_t kTableInCell = 4;     // inside a cell
constexpr uint8_t kTableAfterPart = 5;  // after the end tag of a row or cell

// Called before each block of the page file is read, with progressArg and
// the share of the page read so far (0..100). A non-zero result ends the
// page's input and is kept in ParseContext::canceled.
using ProgressHook = int32_t (*)(void* progressArg, int32_t percent);

// One attribute of the current tag: both point into the tag's pool, at a
// zero byte when empty, never null.
struct TagAttribute {
    const char* name;
    const char* value;
};

// The lexer's input: the page (or, for one operation, a string) and the
// block of it at hand. The lexer's readers take only this part.
struct CharSource {
    const HostCallbacks* host;
    FileHandle sourceHandle;   // the page being read; null when there is no file
    uint32_t sourceSize;       // the page's size, from a seek to its end
    uint32_t fileOffset;       // file offset of buffer[0]; where file reading resumes after a string
    const char* stringSource;  // non-null while characters come from a string
    uint32_t stringLength;     // length of that string
    uint32_t stringOffset;     // how far the string has been read (start of the block)
    int32_t pos;               // next byte of buffer to deliver
    int32_t fill;              // valid bytes in buffer
    uint8_t buffer[kInputBlockSize];
    ProgressHook progressHook;  // optional
    void* progressArg;
    uint32_t canceled;  // last non-zero result of progressHook; 0 while running

    // A UTF-8 page: the text readers transcode its bytes into document
    // text, references reach beyond 255, and the characters of references
    // in attribute values are written in UTF-8 like the page's own.
    bool utf8;
    Utf8Decoder decoder;              // the text readers' sequence in progress
    uint8_t held[kUtf8FeedCapacity];  // document bytes decoded but not yet stored
    uint8_t heldCount;                // bytes in held
    uint8_t heldNext;                 // the next of them to store
};

// The tag last read, rewritten by every readTag.
struct CurrentTag {
    char tagName[kTagNameSize];  // as written; an end tag keeps its "/"
    int32_t attrCount;           // 0..kMaxAttributes
    int32_t poolUsed;            // 0..kAttributePoolSize
    char pool[kAttributePoolSize];
    TagAttribute attrs[kMaxAttributes];
};

// The document text on its way to TextStream, the line breaks requested in
// front of the next text, and the style entries recorded for it. Text
// emission takes only this part.
struct TextOutput {
    const HostCallbacks* host;
    FileHandle textStream;  // TextStream; null: positions advance, nothing is stored
    uint32_t textPos;       // document text produced so far, outBuf included
    uint8_t chunk[kTextChunkSize];
    uint16_t outLen;  // bytes waiting in outBuf
    uint8_t outBuf[kOutputBufferSize];
    int32_t spaceState;         // 1 = leading white space of the next text is dropped
    int32_t breakPending;       // 1 = a break was requested in the current group
    int32_t pendingNewlines;    // line feeds to emit in front of the next text
    uint16_t trailingNewlines;  // consecutive line feeds at the end of the text so far (saturating)
    uint32_t writeFailed;       // 1 once a write of the text, a style entry or an item failed

    FileHandle styleStream;     // StyleStream; null = none
    AppendBuffer* styleBuffer;  // host block collecting StyleStream entries, or null
    uint32_t prevItemStart;     // itemStart of the last style written to StyleStream
};

// The page being parsed: its paths and title, and its open link and anchor.
struct PageState {
    char titleText[kTitleSize];
    char baseUrl[kAddressCapacity];                 // the page's directory, or a BASE HREF
    char pagePath[kAddressCapacity];                // normalized address of the page being parsed
    char* savedFromUrl;                             // host block from a "saved from url=" comment, or null
    uint32_t savedFromChanges;                      // how often such a comment set or cleared it
    uint16_t pageDepth;                             // link depth of the page being parsed
    char linkTarget[kAddressCapacity];              // HREF of the open link
    int32_t linkStart;                              // where the open link's text begins; -1 = no open link
    int32_t anchorPos;                              // position of the pending anchors; -1 = none
    int32_t anchorRecord;                           // PageStream offset of the first of them; -1 once final
    uint32_t anchorGroup;                           // pending anchors, back to back from anchorRecord
    bool anchorGroupHasId;                          // one of them came from an ID attribute
    uint32_t anchorGroupTextPos;                    // textPos when the first of them was added
    uint32_t anchorGroupOffsets[kAnchorGroupKept];  // PageStream offsets of the first of them
};

// The link registry's files and bookkeeping, over the whole conversion.
struct RegistryState {
    FileHandle linkStream;
    AppendBuffer* linkBuffer;  // host block collecting LinkStream entries, or null
    FileHandle pageStream;
    PageIndex* pageIndex;     // host block of the link registry, or null
    uint32_t pageLinksStart;  // LinkStream offset of this page's first link
    uint32_t pageLinkCount;
    int32_t currentPage;        // PageStream offset of this page's PageEntry; -1 = none
    uint32_t pageAnchorsStart;  // PageStream offset of this page's first anchor
    uint32_t pageAnchorCount;
    uint32_t pageAnchorsEnd;  // PageStream offset just after this page's last anchor
    uint32_t pageTextStart;   // text position where this page's text begins
    int32_t lastPage;         // offset of the last PageEntry; -1 = none
    uint32_t pageEntryCount;
    uint32_t loadedPageCount;   // pages whose parse was finished
    uint32_t externalDocCount;  // entries addressing a separate document
    // Bookmarks: links inside X-NORVO GLOBAL and DOCUMENT blocks.
    uint32_t globalLinkCount;
    uint32_t documentLinkCount;
};

// ItemStream and its bookkeeping.
struct ItemState {
    FileHandle itemStream;
    AppendBuffer* itemBuffer;   // host block collecting ItemStream entries, or null
    uint32_t itemStreamOffset;  // bytes written to ItemStream
    uint32_t itemCount;
    uint32_t imageRefCount;    // ImageRefItem entries
    int32_t firstImageOffset;  // -1 = none
    int32_t lastImageOffset;
    int32_t firstImageDataOffset;  // -1 = none
    uint16_t imageNumberCount;
    int32_t lastImagePos;  // text position of the last image reference; -1 = none
};

// The open tables of the page.
struct TableState {
    uint16_t tableDepth;                // open TABLE elements, also beyond kTableLevels
    uint8_t tableState[kTableLevels];   // per level: 1 started, 2 in a row, 4 in a cell, 5 after an end
    uint8_t tableBorder[kTableLevels];  // per level: border 0..15
};

struct ParseContext {
    const HostCallbacks* host;
    ConversionOptions options;
    StyleStack* styleStack;  // allocated with the context

    CharSource source;
    CurrentTag tag;
    TextOutput text;
    PageState page;
    RegistryState registry;
    ItemState items;
    TableState tables;
};

// Allocates a context and its style stack through the host and prepares it
// for one conversion, or for one detection or title extraction on handle
// (null: no file). Null when an allocation fails or the size of the file
// cannot be taken; nothing is then left allocated.
ParseContext* createContext(const HostCallbacks* host, FileHandle handle);

// Prepares the memory at c, and the style stack at stack, as createContext
// does, for parsing through host: no working files, no progress hook.
void initContext(ParseContext* c, const HostCallbacks* host, StyleStack* stack);

// The per-page reset: input, stack, breaks and link state start afresh;
// textPos, the working files and the conversion-wide counters carry over.
// pageTextStart becomes textPos.
void resetPageState(ParseContext* c);

// Starts a new page of the same conversion on handle at the link depth.
// False when the size of the file cannot be taken.
bool attachPage(ParseContext* c, uint16_t depth, FileHandle handle);

// Makes the attached page read again from its first byte.
void rewindPage(ParseContext* c);

// Frees savedFromUrl, the style stack and the context. A null context is
// ignored.
void releaseContext(const HostCallbacks* host, ParseContext* c);

// Installs, when the host has a progress callback, the hook that reports the
// share of each page read as a percentage and turns the host's cancel into
// canceled = 1; without one, no hook. canceled starts at 0.
void installProgressHook(ParseContext* c);

}  // namespace norvo
