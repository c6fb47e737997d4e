// The contract between a host and the conversion engine.
//
// The engine never calls the operating system. Every file it opens, every
// temporary working file, every memory block and every progress report goes
// through the table of callbacks below, which the host hands in together with
// the description of the job. Each slot's contract is stated once, here.
//
// ERRORS
// Failures are return values, never exceptions, and each layer answers in
// one way only:
//   - the host's slots answer as each slot below says (null, -1 or 0);
//   - an engine operation that either succeeds or fails returns bool, true
//     when it succeeded;
//   - a step that a progress answer can cancel returns a StepResult
//     (engine/core/host_io.h): Done, Canceled or Failed, and TooLong when
//     the text outgrew what a document holds;
//   - a reader that answers a question about a file returns a Probe: Yes,
//     No, or HostError when a host call failed and the answer is unknown;
//   - the HTML reader's handlers record a failed write or a cancel in the
//     parse context's sticky flags, which the page loop checks once per page;
//   - only the public entry point, convertDocument, returns a ResultCode;
//   - what cannot fail returns void, and nobody tests it.
#pragma once

#include <cstdint>

#include "engine/core/request.h"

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
    // Progress of work that has no line of its own on a display (the
    // one-image document as it is decoded, scaled and dithered); data:
    // pointer to int32_t 0..100. A host shows nothing for it, but may cancel.
    QuietPercent = 10,
};

// What a notice tells (see notice). Texts are NUL-terminated, in the
// engine's words, and live only during the call.
enum NoticeKind : int {
    // A page of a site was left out. name: its address; detail: why, or
    // null when a host call on it failed (its open, its first reads): the
    // host knows why.
    PageLeftOut = 0,
    // An image of a page was left out; name and detail as for a page.
    ImageLeftOut = 1,
    // A limit of the format was reached. name: null; detail: the limit and
    // what it cost; count: the pages, links, images or bookmarks it cost.
    LimitReached = 2,
    // Why the conversion is failing, when the engine knows it (a host call
    // that failed is the host's to explain). name: the file the reason is
    // about, null for the source; detail: the reason.
    FailureReason = 3,
    // The figures of a finished document, reported once each after the
    // destination is complete (count holds the figure; name and detail are
    // null). The first four only for an HTML source; no text size for a
    // copied Norvo document.
    PagesConverted = 4,
    ImagesConverted = 5,
    ImagesLeftOut = 6,  // every image not in the document, those past a limit included
    UnresolvedLinks = 7,
    TextSize = 8,      // bytes of document text
    DocumentSize = 9,  // bytes of the destination
};

// How open opens a file by name.
enum OpenMode : int {
    OpenExisting = 0,      // an existing file, read access
    CreateOrTruncate = 1,  // create, or truncate an existing file; read and write
    OpenOrCreate = 2,      // open if it exists, else create; read and write
};

// Where a seek counts its offset from.
enum SeekOrigin : int {
    FromStart = 0,
    FromCurrent = 1,
    FromEnd = 2,
};

// What a host knows of an open handle's bytes beyond the bytes themselves,
// when they did not come from a plain file (see describe).
struct HandleOrigin {
    // The media type the bytes were declared with, as declared (for a web
    // address, the Content-Type header: type, subtype and parameters, such
    // as "text/html; charset=UTF-8"); empty when none was declared.
    char contentType[128];
    // The address the bytes finally came from, which differs from the name
    // the handle was opened with when the host followed redirects; relative
    // references in the bytes are relative to it.
    char finalAddress[kAddressCapacity];
};

struct HostCallbacks {
    // Opaque value passed unchanged as the first argument of every callback.
    void* userData;

    // Opens a named file in one of the OpenMode modes. Any other mode, or
    // any failure, returns null. The file position starts at 0.
    FileHandle (*open)(void* userData, const char* name, int mode);

    // Closes the handle and releases the host's record of it. A handle from
    // openTemp is deleted from disk as it is closed. Returns nonzero.
    int (*close)(void* userData, FileHandle h);

    // Moves the file position by offset from a SeekOrigin. Returns the new
    // absolute position, or -1 on failure or for any other whence. Seeking
    // to 0 from the end gives the size.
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

    // Tells where the bytes of a handle from open came from, when the host
    // fetched them rather than read a plain file: fills origin (both fields
    // NUL-terminated, cut to fit) and returns 1. Returns 0, leaving origin
    // as it was, for a plain file or any handle the host knows nothing more
    // of. The slot may be null: every handle is then a plain file.
    int (*describe)(void* userData, FileHandle h, HandleOrigin* origin) = nullptr;

    // Tells the host what the user may want to know of the run (see
    // NoticeKind): what was left out and why, the limits reached, why a
    // conversion fails, and the figures of the finished document. Purely
    // informative: the conversion goes on as it would without it, and the
    // host must not call back into the conversion. The slot may be null:
    // then nothing is told.
    void (*notice)(void* userData, int kind, const char* name, const char* detail, uint32_t count) = nullptr;

    // Runs a batch of independent tasks: task(args[i]) for every i below
    // count, in any order, on any threads the host chooses (the calling
    // thread included), and returns once every one of them has returned.
    // It cannot fail: a host that cannot start a thread runs the task on the
    // calling thread. The engine promises that
    //   - the tasks of a batch share no memory that any of them writes: each
    //     writes only its own, and reads what no task of the batch writes;
    //   - at most one task of a batch calls the other slots of this table
    //     (the batch's I/O task); the calling thread waits meanwhile, so the
    //     slots are never called concurrently, though possibly from a thread
    //     other than the one that called convertDocument;
    //   - a task never calls runTasks.
    // The slot may be null: the engine then runs every task itself, in
    // order, on the calling thread, and the document is the same either way.
    void (*runTasks)(void* userData, uint32_t count, void (*task)(void* arg), void* const* args) = nullptr;
};

}  // namespace norvo
