// The byte reader the decoders read their files through: a region of a file
// seen through a 16 KB window, with absolute repositioning. readByte
// serves from the window and refills it at the position when the position
// leaves it; readBlock reads straight into the caller's buffer and bypasses
// the window (the file does not change while it is read, so the window stays
// valid).
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/images/image_workspace.h"

namespace norvo {

// The length argument of openReader that means "up to the end of the file".
constexpr uint32_t kReaderToEnd = 0xFFFFFFFFu;

// Bytes the window holds: large enough that the entropy-coded data of a big
// JPEG cost few host reads.
constexpr uint32_t kReaderWindow = 16384;

struct SourceReader {
    ImageWorkspace* owner;
    FileHandle handle;
    uint32_t start;     // file offset of the region
    uint32_t length;    // bytes in the region
    uint32_t position;  // relative to start
    uint32_t windowStart;
    uint32_t windowLength;  // the window holds region bytes windowStart .. +windowLength-1
    uint8_t window[kReaderWindow];
};

// Binds a reader to the region of length bytes at file offset start;
// kReaderToEnd reads to the end of the file, and fails when the size cannot
// be learned or start lies beyond it. Position 0, empty window.
bool openReader(SourceReader* reader, ImageWorkspace* workspace, FileHandle handle, uint32_t start,
                uint32_t length);

inline uint32_t readerPosition(const SourceReader* reader) { return reader->position; }

// Moves to a region-relative position, not checked against the length (a
// read there fails instead).
inline void setReaderPosition(SourceReader* reader, uint32_t position) { reader->position = position; }

// Refills the window at the position and returns its byte, or -1.
int readByteSlow(SourceReader* reader);

// The byte at the position (0 .. 255), advancing it; -1 at the end of the
// region or when the file cannot be read there.
inline int readByte(SourceReader* reader) {
    const uint32_t p = reader->position;
    if (p >= reader->length) return -1;
    const uint32_t w = p - reader->windowStart;
    if (p < reader->windowStart || w >= reader->windowLength) return readByteSlow(reader);
    reader->position = p + 1;
    return reader->window[w];
}

// Reads count bytes at the position straight into destination and advances
// by count. False (position unchanged) when they cannot all be read. The
// region's length is not consulted.
bool readBlock(SourceReader* reader, uint32_t count, void* destination);

}  // namespace norvo
