#include "engine/html/text_emit.h"

#include <cstring>

#include "engine/core/host_io.h"
#include "engine/html/lexer.h"
#include "engine/html/link_registry.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kOutCapacity = kOutputBufferSize;

int failWrite(ParseContext* c) {
    c->writeFailed = 1;
    return 0;
}

void addTrailing(ParseContext* c, uint32_t n) {
    uint32_t t = c->trailingNewlines + n;
    c->trailingNewlines = static_cast<uint16_t>(t > 0xFFFF ? 0xFFFF : t);
}

}  // namespace

int flushOutput(ParseContext* c) {
    if (c->outLen == 0) return 1;
    uint32_t n = c->outLen;
    c->outLen = 0;
    if (c->textStream != nullptr && !writeExact(c->host, c->textStream, n, c->outBuf)) return failWrite(c);
    return 1;
}

int appendText(ParseContext* c, uint32_t n) {
    if (n == 0) return 1;
    if (c->outLen + n > kOutCapacity && !flushOutput(c)) return 0;
    std::memcpy(c->outBuf + c->outLen, c->chunk, n);
    c->outLen = static_cast<uint16_t>(c->outLen + n);
    c->textPos += n;
    uint32_t lf = 0;
    while (lf < n && c->chunk[n - 1 - lf] == '\n') ++lf;
    if (lf == n)
        addTrailing(c, n);
    else
        c->trailingNewlines = static_cast<uint16_t>(lf);
    return 1;
}

int putNewlines(ParseContext* c, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (c->outLen >= kOutCapacity && !flushOutput(c)) return 0;
        c->outBuf[c->outLen++] = '\n';
        c->textPos += 1;
        addTrailing(c, 1);
    }
    return 1;
}

int emitAltText(ParseContext* c, const char* text) {
    beginString(c, text);
    int32_t spaceState = 1;
    int ok = 1;
    uint32_t stored = 0;
    for (;;) {
        if (c->outLen >= kOutCapacity && !flushOutput(c)) {
            ok = 0;
            break;
        }
        TextRun run = readText(c, &spaceState, c->outBuf + c->outLen, kOutCapacity - c->outLen);
        c->outLen = static_cast<uint16_t>(c->outLen + run.count);
        c->textPos += run.count;
        stored += run.count;
        if (run.terminator == kEnd) break;
    }
    endString(c);
    if (stored > 0) c->trailingNewlines = 0;
    return ok;
}

void breakLine(ParseContext* c) {
    c->spaceState = 1;
    if (c->breakPending != 0) return;
    c->breakPending = 1;
    if (c->trailingNewlines == 0 && c->pendingNewlines == 0) c->pendingNewlines = 1;
}

void addLineBreak(ParseContext* c) {
    c->spaceState = 1;
    c->breakPending = 1;
    c->pendingNewlines += 1;
}

void breakParagraph(ParseContext* c) {
    c->spaceState = 1;
    c->breakPending = 1;
    int32_t have = static_cast<int32_t>(c->trailingNewlines) + c->pendingNewlines;
    if (have < 2) c->pendingNewlines += 2 - have;
}

void breakLineOnce(ParseContext* c) {
    c->spaceState = 1;
    if (c->breakPending != 0) return;
    c->breakPending = 1;
    c->pendingNewlines += 1;
}

void breakParagraphAfter(ParseContext* c) {
    c->spaceState = 1;
    c->breakPending = 1;
    if (c->pendingNewlines < 2) c->pendingNewlines = 2;
}

int emitPendingBreaks(ParseContext* c) {
    if (c->pendingNewlines <= 0) return 1;
    int ok = putNewlines(c, static_cast<uint32_t>(c->pendingNewlines));
    c->breakPending = 0;
    c->pendingNewlines = 0;
    return ok;
}

int writeStyleEntry(ParseContext* c, const StyleRecord& style) {
    if (c->styleStream == nullptr) return 1;
    StyleRecord record = style;
    record.reserved[0] = record.reserved[1] = 0;
    if (!appendStyleEntry(c, c->textPos, record)) return failWrite(c);
    return 1;
}

int flushStyle(ParseContext* c, StyleRecord* style) {
    int changed = updateStyle(c->styleStack, style);
    if (c->pendingNewlines > 0) {
        if (changed && style->itemStart == 0 && c->prevItemStart == 1) {
            c->prevItemStart = 0;
            if (!writeStyleEntry(c, *style)) return 0;
            changed = 0;
        }
        uint32_t after = c->textPos + static_cast<uint32_t>(c->pendingNewlines);
        if (c->anchorRecord != -1 && static_cast<uint32_t>(c->anchorPos) == c->textPos) {
            if (!setAnchorPosition(c, static_cast<uint32_t>(c->anchorRecord), after)) return failWrite(c);
            c->anchorRecord = -1;
        }
        int ok = putNewlines(c, static_cast<uint32_t>(c->pendingNewlines));
        c->breakPending = 0;
        c->pendingNewlines = 0;
        if (!ok) return 0;
        if (c->linkStart != -1 && c->linkStart != c->lastImagePos)
            c->linkStart = static_cast<int32_t>(c->textPos);
    }
    if (changed) {
        c->prevItemStart = static_cast<uint32_t>(style->itemStart);
        if (!writeStyleEntry(c, *style)) return 0;
    }
    return 1;
}

void finishPage(ParseContext* c, StyleRecord* style, uint32_t n) {
    flushStyle(c, style);
    appendText(c, n);
    // Only text that does not already end a line gets a line feed; a page
    // starts as if it followed one, so a page without text adds nothing.
    if (c->trailingNewlines == 0) {
        c->chunk[0] = '\n';
        appendText(c, 1);
    }
    flushOutput(c);
    if (!appendPageEndItem(c, c->textPos)) c->writeFailed = 1;
    if (c->styleStream != nullptr) {
        *style = defaultStyle();
        c->prevItemStart = 0;
        writeStyleEntry(c, *style);
    }
}

int readTextPage(ParseContext* c, TextForm form) {
    resetStack(c->styleStack);
    StyleRecord style = defaultStyle();
    uint32_t n = 0;
    int32_t runFirst = -1;  // first byte of the current run of line ends
    auto put = [&](uint8_t b) {
        c->chunk[n++] = b;
        if (n < kTextChunkSize) return true;
        n = 0;
        return appendText(c, kTextChunkSize) != 0;
    };
    // One byte of document text, with line ends and tabs as the page wants.
    auto take = [&](int32_t ch) {
        if (ch == '\r' || ch == '\n') {
            if (runFirst < 0) runFirst = ch;
            return ch == runFirst ? put('\n') : true;
        }
        runFirst = -1;
        bool ok = true;
        if (ch == '\t') {
            for (int i = 0; i < 8 && ok; ++i) ok = put(' ');
        } else if (ch != 0) {
            ok = put(static_cast<uint8_t>(ch));
        }
        return ok;
    };
    TextDecoder decoder;
    initTextDecoder(form, &decoder);
    const bool decodes = form.encoding != TextEncoding::Bytes;
    uint8_t bytes[kTextFeedCapacity];
    bool ok = true;
    for (;;) {
        const int32_t ch = readChar(c);
        if (ch == kEnd) break;
        if (decodes) {
            const uint32_t m = feedText(&decoder, static_cast<uint8_t>(ch), bytes);
            for (uint32_t i = 0; i < m && ok; ++i) ok = take(bytes[i]);
        } else {
            ok = take(ch);
        }
        if (!ok) break;
    }
    if (ok && decodes) {
        const uint32_t m = finishText(&decoder, bytes);
        for (uint32_t i = 0; i < m && ok; ++i) ok = take(bytes[i]);
    }
    finishPage(c, &style, n);
    return c->writeFailed ? 0 : 1;
}

}  // namespace norvo
