// The contract between a host and the conversion engine.
//
// The engine never calls the operating system. Every file it opens, every
// temporary working file, every memory block and every progress report goes
// through the table of callbacks below, which the host hands in together with
// the description of the job. Each slot's contract is stated once, here.
#pragma once

#include <cstdint>

namespace norvo {

// An opaque handle returned by open and openTemp. The engine only compares it
// with null and passes it back to the callbacks. Whoever opens a handle passes
// it to close exactly once.
using FileHandle = void*;

// The kind argument of the progress callback; data depends on it.
enum ProgressKind : int {
    ParseHtmlStep = 0,        // start of HTML parsing (step 1 of 4); data null
    ProcessImagesStep = 1,    // start of image processing (step 2 of 4); data null
    FormatStep = 2,           // start of the formatting records (step 3 of 4); data null
    CompressHtmlStep = 3,     // text compression after the HTML path (step 4 of 4); data null
    PreprocessDocStep = 4,    // start of DOC input (step 1 of 2); data null
    PreprocessTextStep = 5,   // start of plain text input (step 1 of 2); data null
    CompressTextStep = 6,     // text compression after text or DOC input (step 2 of 2); data null
    ItemName = 7,             // a page is about to be loaded; data: NUL-terminated path
    ItemNameWithPercent = 8,  // an image is about to be processed; data: NUL-terminated path
    Percent = 9,              // progress within the step; data: pointer to int32_t 0..100
};

struct HostCallbacks {
    // Opaque value passed unchanged as the first argument of every callback.
    void* userData;

    // Opens a named file. Mode 0: an existing file, read access. Mode 1:
    // create, or truncate an existing file; read and write. Mode 2: open if it
    // exists, else create; read and write. Any other mode, or any failure,
    // returns null. The file position starts at 0.
    FileHandle (*open)(void* userData, const char* name, int mode);

    // Closes the handle and releases the host's record of it. A handle from
    // openTemp is deleted from disk as it is closed. Returns nonzero.
    int (*close)(void* userData, FileHandle h);

    // Moves the file position: whence 0 from the start, 1 from the current
    // position, 2 from the end. Returns the new absolute position, or -1 on
    // failure or for any other whence. Seeking to 0 from the end gives the size.
    int32_t (*seek)(void* userData, FileHandle h, int32_t offset, int whence);

    // Reads up to count bytes at the current position and advances it.
    // Returns the number read (0 at end of file), or -1 on failure.
    int32_t (*read)(void* userData, FileHandle h, uint32_t count, void* buffer);

    // Writes count bytes at the current position and advances it; writing past
    // the end extends the file. Returns the number written, or -1 on failure.
    // The engine treats any result other than count as failure.
    int32_t (*write)(void* userData, FileHandle h, uint32_t count, const void* buffer);

    // Creates a new, empty, uniquely named temporary file opened for read and
    // write; it disappears when closed. Returns null on failure.
    FileHandle (*openTemp)(void* userData);

    // Allocates size bytes (contents undefined); null on failure.
    void* (*alloc)(void* userData, uint32_t size);

    // Releases a block from alloc. Returns nonzero.
    int (*free)(void* userData, void* p);

    // A progress report (see ProgressKind). Returns nonzero to go on, 0 to
    // cancel. The slot may be null: then no reports are made and the
    // conversion cannot be cancelled.
    int (*progress)(void* userData, int kind, void* data);
};

// What convertDocument returns.
enum ResultCode : int {
    Success = 0,
    Canceled = 100,
    SourceOpenFailed = 102,
    DestinationOpenFailed = 103,
    TempFileFailed = 104,
    PreprocessFailed = 105,
    ConversionFailed = 106,
    UnsupportedSource = 107,
};

// The seventeen options of a conversion, copied unchanged into HtmlJob.
struct ConversionOptions {
    int32_t forceText = 0;
    int32_t removeCR = 0;
    int32_t removeLF = 0;
    int32_t convertCR = 0;
    int32_t singleBreakSpaces = -1;  // -1 = off
    int32_t tabLineBreaks = -1;      // -1 = off
    int32_t tabSpaces = -1;          // -1 = off
    int32_t maxLinkDepth = -1;       // negative = no limit
    int32_t followAllHosts = 0;
    int32_t listUnresolvedLinks = 0;
    int32_t softPageBoundaries = 0;
    int32_t includeImages = 0;
    int32_t scaleImages = 0;
    uint16_t maxImageWidth = 156;
    int32_t improveContrast = 0;
    int32_t ditherImages = 0;
    int32_t includeAltText = 0;
};

// A local wall-clock time as the host reads it. Every date in the output is
// the Palm date of the request's localTime, so a host that gives a fixed time
// gets identical bytes from identical input.
struct LocalTime {
    int year = 1904;  // with the century
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int hour = 0;     // 0..23
    int minute = 0;   // 0..59
    int second = 0;   // 0..59 (60 on a leap second)
};

// The job, filled by the host and only read by the engine.
struct ConversionRequest {
    const HostCallbacks* host = nullptr;
    const char* sourcePath = nullptr;       // full path of the source file
    const char* destinationPath = nullptr;  // name of the file to write
    const char* title = nullptr;            // the first 31 bytes name the database
    ConversionOptions options;
    LocalTime localTime;  // the time the document is dated with
};

// Built by the driver for the HTML path; its result fields are read by the
// assembly for every source type and are zero unless a path sets them. The
// records behind the counts lie in RecordStream in the order of the fields.
struct HtmlJob {
    FileHandle (*openPage)(void* pageUserData, const char* path, int depth);
    void (*closePage)(void* pageUserData, FileHandle h);
    void* pageUserData;
    const HostCallbacks* host;
    FileHandle textStream;
    FileHandle recordStream;
    FileHandle recordIndex;
    ConversionOptions options;
    uint32_t textFormatCount;
    uint32_t externalNameCount;
    uint32_t linkCount;
    uint32_t objectCount;
    uint32_t pageCount;  // low 16 bits used
    uint32_t pageTableCount;
    uint16_t hasGlobalBookmarks;    // 0 or 1
    uint16_t hasDocumentBookmarks;  // 0 or 1
    uint32_t imageCount;
};

// The engine's single entry point: runs one conversion to completion on the
// calling thread, closes every handle it opened and frees every block it
// allocated before returning.
ResultCode convertDocument(const ConversionRequest& request);

}  // namespace norvo
