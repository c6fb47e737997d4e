#include "engine/html/char_source.h"

#include <cstring>

#include "engine/core/host_io.h"

namespace norvo {

namespace {

// Ends the file input for good at the current block's start.
int endFileInput(ParseContext* c) {
    c->sourceSize = c->fileOffset;
    return 0;
}

}  // namespace

int refillBlock(ParseContext* c) {
    if (c->stringSource != nullptr) {
        c->stringOffset += static_cast<uint32_t>(c->fill);
        c->fill = 0;
        c->pos = 0;
        if (c->stringOffset >= c->stringLength) return 0;
        uint32_t n = c->stringLength - c->stringOffset;
        if (n > kInputBlockSize) n = kInputBlockSize;
        std::memcpy(c->buffer, c->stringSource + c->stringOffset, n);
        c->fill = static_cast<int32_t>(n);
        return 1;
    }
    c->fileOffset += static_cast<uint32_t>(c->fill);
    c->fill = 0;
    c->pos = 0;
    if (c->fileOffset >= c->sourceSize || c->sourceHandle == nullptr) return 0;
    const HostCallbacks* host = c->host;
    if (host->seek(host->userData, c->sourceHandle, static_cast<int32_t>(c->fileOffset), FromStart) !=
        static_cast<int32_t>(c->fileOffset))
        return endFileInput(c);
    // After a cancel the page ends where it was cancelled; only bytes
    // pushed back before that point are read again, without asking.
    if (c->progressHook != nullptr && c->canceled == 0) {
        const int32_t percent =
            c->sourceSize == 0
                ? 100
                : static_cast<int32_t>(static_cast<uint64_t>(c->fileOffset) * 100 / c->sourceSize);
        const int32_t answer = c->progressHook(c->progressArg, percent);
        if (answer != 0) {
            c->canceled = static_cast<uint32_t>(answer);
            return endFileInput(c);
        }
    }
    uint32_t n = c->sourceSize - c->fileOffset;
    if (n > kInputBlockSize) n = kInputBlockSize;
    if (!readExact(host, c->sourceHandle, n, c->buffer)) return endFileInput(c);
    c->fill = static_cast<int32_t>(n);
    return 1;
}

void pushBack(ParseContext* c, uint32_t n) {
    if (n <= static_cast<uint32_t>(c->pos)) {
        c->pos -= static_cast<int32_t>(n);
        return;
    }
    const uint32_t missing = n - static_cast<uint32_t>(c->pos);
    if (c->stringSource != nullptr)
        c->stringOffset -= missing;
    else
        c->fileOffset -= missing;
    c->pos = 0;
    c->fill = 0;
}

uint32_t sourcePosition(const ParseContext* c) {
    const uint32_t start = c->stringSource != nullptr ? c->stringOffset : c->fileOffset;
    return start + static_cast<uint32_t>(c->pos);
}

void restartAt(ParseContext* c, uint32_t p) {
    uint32_t* start = c->stringSource != nullptr ? &c->stringOffset : &c->fileOffset;
    // A position inside the block at hand needs no new read.
    if (p >= *start && p - *start <= static_cast<uint32_t>(c->fill)) {
        c->pos = static_cast<int32_t>(p - *start);
        return;
    }
    *start = p;
    c->pos = 0;
    c->fill = 0;
}

void beginString(ParseContext* c, const char* text) {
    c->fileOffset += static_cast<uint32_t>(c->pos);
    c->stringSource = text;
    c->stringLength = static_cast<uint32_t>(std::strlen(text));
    c->stringOffset = 0;
    c->pos = 0;
    c->fill = 0;
}

void endString(ParseContext* c) {
    c->stringSource = nullptr;
    c->pos = 0;
    c->fill = 0;
}

}  // namespace norvo
