// What an input path works on and what it reports back: the host, the open
// source, the working files, the options, and the number of records of each
// kind it wrote into RecordStream. The plain text, DOC and HTML paths share
// it; the document assembly reads the counts for every source type, and they
// are zero unless a path sets them. The records behind the counts lie in
// RecordStream in the order of the fields.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/core/request.h"

namespace norvo {

struct InputJob {
    const HostCallbacks* host;
    FileHandle source;      // the source, open for the whole conversion
    FileHandle openedPage;  // the page handle handed out last, until it is closed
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
    // Where pages and images come from when they are not files the host
    // opens by name (the entries of a book): openEntry opens the one at an
    // address for reading (its position unspecified: readers seek first), or
    // gives null; the handle is closed with the
    // host's close. Null for files by name.
    FileHandle (*openEntry)(void* entries, const char* address);
    void* entries;
    // The names of the links flagged as book bookmarks, NUL-terminated and
    // back to back in link order; null when there are none.
    const char* bookmarkNames;
};

}  // namespace norvo
