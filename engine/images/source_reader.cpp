#include "engine/images/source_reader.h"

#include "engine/core/host_io.h"

namespace norvo {

bool openReader(SourceReader* reader, ImageWorkspace* workspace, FileHandle handle, uint32_t start,
                uint32_t length) {
    reader->owner = workspace;
    reader->handle = handle;
    reader->start = start;
    reader->position = 0;
    reader->windowStart = 0;
    reader->windowLength = 0;
    if (length == kReaderToEnd) {
        const int32_t size = seekEnd(workspace->host, handle);
        if (size < 0) workspace->hostFailed = true;
        if (size < 0 || start > static_cast<uint32_t>(size)) return false;
        length = static_cast<uint32_t>(size) - start;
    }
    reader->length = length;
    return true;
}

// The file offset of a region position, when the host can seek there.
static bool fileOffset(const SourceReader* r, uint32_t position, int32_t* offset) {
    if (r->start > kMaxFileOffset || position > kMaxFileOffset - r->start) return false;
    *offset = static_cast<int32_t>(r->start + position);
    return true;
}

// Seeks the reader's file to a region position; a seek that misses marks
// the workspace.
static bool seekReader(SourceReader* r, uint32_t position) {
    int32_t at;
    if (!fileOffset(r, position, &at)) return false;
    if (seekTo(r->owner->host, r->handle, at)) return true;
    r->owner->hostFailed = true;
    return false;
}

// Reads exactly count bytes; a read answering -1 marks the workspace, a
// short one is the end of the file.
static bool readReader(SourceReader* r, uint32_t count, void* destination) {
    const HostCallbacks* host = r->owner->host;
    const int32_t got = host->read(host->userData, r->handle, count, destination);
    if (got < 0) r->owner->hostFailed = true;
    return got == static_cast<int32_t>(count);
}

int readByteSlow(SourceReader* r) {
    if (!imageProgress(r->owner, ImageStage::Decoding, r->start + r->position, r->start + r->length))
        return -1;
    if (!seekReader(r, r->position)) return -1;
    const uint32_t left = r->length - r->position;
    const uint32_t n = left < kReaderWindow ? left : kReaderWindow;
    if (!readReader(r, n, r->window)) {
        r->windowLength = 0;
        return -1;
    }
    r->windowStart = r->position;
    r->windowLength = n;
    r->position += 1;
    return r->window[0];
}

bool readBlock(SourceReader* r, uint32_t count, void* destination) {
    if (count > kMaxFileOffset ||
        !imageProgress(r->owner, ImageStage::Decoding, r->start + r->position, r->start + r->length) ||
        !seekReader(r, r->position) || !readReader(r, count, destination))
        return false;
    r->position += count;
    return true;
}

}  // namespace norvo
