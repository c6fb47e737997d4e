/*
 * Serves a page file or a string through one in-memory block, its place kept as the source offset
 * of the block's first byte plus pos inside it. refillBlock steps that offset by fill and loads
 * the next block. The other functions move within the block or empty it, and a zero fill lets a
 * moved offset stand, because the next refill then adds nothing.
 */
#include "engine/html/char_source.h"

#include <cstring>

#include "engine/core/host_io.h"

namespace norvo {

namespace {

// Ends the file input for good at the current block's start.
bool endFileInput(CharSource* in) {
    // The callers have already set fill to 0, so the offset stays put and a later refill from here
    // stops at the size check.
    in->sourceSize = in->fileOffset;
    return false;
}

}  // namespace

bool refillBlock(CharSource* in) {
    if (in->stringSource != nullptr) {
        in->stringOffset += static_cast<uint32_t>(in->fill);
        in->fill = 0;
        in->pos = 0;
        if (in->stringOffset >= in->stringLength) return false;
        uint32_t n = in->stringLength - in->stringOffset;
        if (n > kInputBlockSize) n = kInputBlockSize;
        std::memcpy(in->buffer, in->stringSource + in->stringOffset, n);
        in->fill = static_cast<int32_t>(n);
        return true;
    }
    in->fileOffset += static_cast<uint32_t>(in->fill);
    in->fill = 0;
    in->pos = 0;
    if (in->fileOffset >= in->sourceSize || in->sourceHandle == nullptr) return false;
    const HostCallbacks* host = in->host;
    if (host->seek(host->userData, in->sourceHandle, static_cast<int32_t>(in->fileOffset), FromStart) !=
        static_cast<int32_t>(in->fileOffset))
        return endFileInput(in);
    // After a cancel the page ends where it was cancelled; only bytes
    // pushed back before that point are read again, without asking.
    if (in->progressHook != nullptr && in->canceled == 0) {
        // The product needs 64 bits: at offset 50000000 of 200000000 it is 5000000000, beyond
        // uint32_t, and the result is 25.
        const int32_t percent =
            in->sourceSize == 0
                ? 100
                : static_cast<int32_t>(static_cast<uint64_t>(in->fileOffset) * 100 / in->sourceSize);
        const int32_t answer = in->progressHook(in->progressArg, percent);
        if (answer != 0) {
            in->canceled = static_cast<uint32_t>(answer);
            return endFileInput(in);
        }
    }
    uint32_t n = in->sourceSize - in->fileOffset;
    if (n > kInputBlockSize) n = kInputBlockSize;
    if (!readExact(host, in->sourceHandle, n, in->buffer)) return endFileInput(in);
    in->fill = static_cast<int32_t>(n);
    return true;
}

void pushBack(CharSource* in, uint32_t n) {
    if (n <= static_cast<uint32_t>(in->pos)) {
        in->pos -= static_cast<int32_t>(n);
        return;
    }
    // With the block at 1000, pos 2 and n 5, missing is 3 and the block start becomes 997, five
    // bytes before the next byte at 1002.
    const uint32_t missing = n - static_cast<uint32_t>(in->pos);
    if (in->stringSource != nullptr)
        in->stringOffset -= missing;
    else
        in->fileOffset -= missing;
    in->pos = 0;
    in->fill = 0;
}

uint32_t sourcePosition(const CharSource* in) {
    const uint32_t start = in->stringSource != nullptr ? in->stringOffset : in->fileOffset;
    return start + static_cast<uint32_t>(in->pos);
}

void restartAt(CharSource* in, uint32_t p) {
    uint32_t* start = in->stringSource != nullptr ? &in->stringOffset : &in->fileOffset;
    // A position inside the block at hand needs no new read.
    if (p >= *start && p - *start <= static_cast<uint32_t>(in->fill)) {
        // When p is just past the block, pos equals fill and the next read refills at exactly p.
        in->pos = static_cast<int32_t>(p - *start);
        return;
    }
    *start = p;
    in->pos = 0;
    in->fill = 0;
}

void beginString(CharSource* in, const char* text) {
    // pos is counted as file bytes here, so this must be called while the file is being read, not
    // inside another string.
    in->fileOffset += static_cast<uint32_t>(in->pos);
    in->stringSource = text;
    in->stringLength = static_cast<uint32_t>(std::strlen(text));
    in->stringOffset = 0;
    in->pos = 0;
    in->fill = 0;
}

void endString(CharSource* in) {
    in->stringSource = nullptr;
    // The string's fill must not remain, or the next refill would add it to fileOffset.
    in->pos = 0;
    in->fill = 0;
}

}  // namespace norvo
