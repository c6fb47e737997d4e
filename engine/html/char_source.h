// The lexer's character source: the bytes of one page, read through the
// host in blocks, or for the length of one operation the bytes of a string.
//
// ALGORITHM
// The page is read in blocks of at most kInputBlockSize bytes, each with one
// seek to fileOffset (the file offset of the block's first byte) and one
// read; no page is ever held in memory whole. Before each block the
// progress hook, when set, is asked with the share of the page read so far;
// a non-zero answer ends the input and is kept in canceled. A seek that
// does not land, a short read and the true end of the page all end the
// input alike, and once ended it stays ended: the failing offset becomes
// the page's end, so later reads never skip or repeat bytes.
//
// pushBack(n) re-delivers the last n bytes read: inside the block it only
// moves pos back; past the block's start it moves fileOffset back by the
// missing count and empties the block, so the next read fetches the bytes
// again from the file. The string source behaves the same over its string.
//
// beginString switches to a string for one operation: file reading will
// resume right after the last byte consumed (pos is added to fileOffset).
// endString switches back; the next read refills from the file.
#pragma once

#include <cstdint>

#include "engine/core/ascii.h"
#include "engine/html/parse_context.h"

namespace norvo {

constexpr int kEnd = -1;  // the end of the input (or of the string)

// Fetches the next block; true when bytes are available, false at the end.
bool refillBlock(CharSource* in);

// The next byte (0 .. 255), or kEnd. kEnd consumes nothing.
inline int readChar(CharSource* in) {
    if (in->pos >= in->fill && !refillBlock(in)) return kEnd;
    return in->buffer[in->pos++];
}

// Makes the last n bytes consumed be delivered again, in their order.
// Precondition: n does not exceed the bytes consumed in the current
// operation (kEnd is never counted).
void pushBack(CharSource* in, uint32_t n);

// The next byte that is not white space, or kEnd.
inline int skipSpace(CharSource* in) {
    for (;;) {
        const int ch = readChar(in);
        if (!isWhiteSpace(ch)) return ch;
    }
}

// The offset of the next byte in the file (or, during a string, in the
// string); restartAt(p) makes reading go on from offset p.
uint32_t sourcePosition(const CharSource* in);
void restartAt(CharSource* in, uint32_t p);

// Reads the zero-terminated text instead of the file until endString.
void beginString(CharSource* in, const char* text);
void endString(CharSource* in);

}  // namespace norvo
