// The engine's public interface: the conversion entry point with its request
// and result, the title rules a front end applies before it asks for a
// conversion, and the reader of finished documents (a Norvo document or a
// PalmDOC, every record checked) that a viewer shows. A host includes this
// header and the host contract (engine/core/host.h), nothing else of the
// engine.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/container/document_reader.h"
#include "engine/core/request.h"

namespace norvo {

// The job, filled by the host and only read by the engine.
struct ConversionRequest {
    const HostCallbacks* host = nullptr;
    const char* sourcePath = nullptr;       // full path of the source file
    const char* destinationPath = nullptr;  // name of the file to write
    const char* title = nullptr;            // the first 31 bytes name the database
    ConversionOptions options;
    LocalTime localTime;  // the time the document is dated with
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

// The engine's single entry point: runs one conversion to completion on the
// calling thread, closes every handle it opened and frees every block it
// allocated before returning.
ResultCode convertDocument(const ConversionRequest& request);

// The name of the Palm database at path, when it is a PalmDOC ("TEXt") or a
// Norvo ("ZuTa") database: at most 32 bytes and a NUL into out. False when
// the file cannot be read or is no such database.
bool readDatabaseName(const HostCallbacks* host, const char* path, char out[33]);

// The TITLE of the HTML page at path: at most lastIndex + 1 characters and a
// NUL into out. False when the page has none.
bool readHtmlTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex);

}  // namespace norvo
