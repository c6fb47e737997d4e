/*
 * Carries page text through an output buffer to the text working file and keeps the counters that
 * other records rely on: the text position, the line feeds already at the end and those still
 * pending. Break requests only change counters; flushStyle, run before text, turns them into line
 * feeds and places the style entry, anchor and link start around them, after which appendText
 * copies the chunk. finishPage closes both HTML and plain pages. Failures collect in writeFailed,
 * so callers that ignore a result can still find out later.
 */
#include "engine/html/text_emit.h"

#include <cstring>

#include "engine/core/host_io.h"
#include "engine/html/lexer.h"
#include "engine/html/link_registry.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kOutCapacity = kOutputBufferSize;

bool failWrite(TextOutput* out) {
    out->writeFailed = 1;
    return false;
}

void addTrailing(TextOutput* out, uint32_t n) {
    // Added in 32 bits and held at 65535: a wrap to 0 would make the text look as if it did not
    // end with a line feed.
    uint32_t t = out->trailingNewlines + n;
    out->trailingNewlines = static_cast<uint16_t>(t > 0xFFFF ? 0xFFFF : t);
}

}  // namespace

bool flushOutput(TextOutput* out) {
    if (out->outLen == 0) return true;
    uint32_t n = out->outLen;
    // Cleared before the write, so a failed block is not written a second time. Without a text
    // stream the bytes are simply discarded.
    out->outLen = 0;
    if (out->textStream != nullptr && !writeExact(out->host, out->textStream, n, out->outBuf))
        return failWrite(out);
    return true;
}

bool appendText(TextOutput* out, uint32_t n) {
    if (n == 0) return true;
    // After a flush the buffer is empty, so a chunk within the precondition fits. With 4000 bytes
    // held, a chunk of 200 goes to the start of the emptied buffer.
    if (out->outLen + n > kOutCapacity && !flushOutput(out)) return false;
    std::memcpy(out->outBuf + out->outLen, out->chunk, n);
    out->outLen = static_cast<uint16_t>(out->outLen + n);
    out->textPos += n;
    uint32_t lf = 0;
    while (lf < n && out->chunk[n - 1 - lf] == '\n') ++lf;
    // A chunk of nothing but line feeds lengthens the run before it; any other chunk starts the
    // count anew. "a\n\n" sets 2, and a following "\n" makes it 3.
    if (lf == n)
        addTrailing(out, n);
    else
        out->trailingNewlines = static_cast<uint16_t>(lf);
    return true;
}

bool putNewlines(TextOutput* out, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (out->outLen >= kOutCapacity && !flushOutput(out)) return false;
        out->outBuf[out->outLen++] = '\n';
        out->textPos += 1;
        addTrailing(out, 1);
    }
    return true;
}

bool emitAltText(CharSource* in, TextOutput* out, const char* text) {
    beginString(in, text);
    int32_t spaceState = 1;
    bool ok = true;
    uint32_t stored = 0;
    for (;;) {
        // Room must be made first: asked for 0 bytes, readText returns without reading and this
        // loop would not end.
        if (out->outLen >= kOutCapacity && !flushOutput(out)) {
            ok = false;
            break;
        }
        TextRun run = readText(in, &spaceState, out->outBuf + out->outLen, kOutCapacity - out->outLen);
        out->outLen = static_cast<uint16_t>(out->outLen + run.count);
        out->textPos += run.count;
        stored += run.count;
        // A "<" does not end the loop. readText has consumed it without storing it, so reading
        // goes on behind it.
        if (run.terminator == kEnd) break;
    }
    endString(in);
    if (stored > 0) out->trailingNewlines = 0;
    return ok;
}

void breakLine(TextOutput* out) {
    out->spaceState = 1;
    if (out->breakPending != 0) return;
    out->breakPending = 1;
    // The group counts as opened even when no line feed is needed, so a later breakLineOnce in it
    // adds none either.
    if (out->trailingNewlines == 0 && out->pendingNewlines == 0) out->pendingNewlines = 1;
}

void addLineBreak(TextOutput* out) {
    out->spaceState = 1;
    out->breakPending = 1;
    out->pendingNewlines += 1;
}

void breakParagraph(TextOutput* out) {
    out->spaceState = 1;
    out->breakPending = 1;
    // Text ending in one line feed with none pending gives 1, so one more is requested; at 2 or
    // more nothing is added.
    int32_t have = static_cast<int32_t>(out->trailingNewlines) + out->pendingNewlines;
    if (have < 2) out->pendingNewlines += 2 - have;
}

void breakLineOnce(TextOutput* out) {
    out->spaceState = 1;
    if (out->breakPending != 0) return;
    out->breakPending = 1;
    // Unlike breakLine this ignores trailing line feeds, so it adds one even when the text already
    // ends a line.
    out->pendingNewlines += 1;
}

void breakParagraphAfter(TextOutput* out) {
    out->spaceState = 1;
    out->breakPending = 1;
    // Raises the count to 2 rather than adding 2, and leaves out line feeds already written: 1
    // becomes 2, 3 stays 3.
    if (out->pendingNewlines < 2) out->pendingNewlines = 2;
}

void requestBreak(TextOutput* out, BreakRule rule) {
    switch (rule) {
        case BreakRule::None:
            return;
        case BreakRule::Line:
            return breakLine(out);
        case BreakRule::LineOnce:
            return breakLineOnce(out);
        case BreakRule::Paragraph:
            return breakParagraph(out);
        case BreakRule::ParagraphAfter:
            return breakParagraphAfter(out);
    }
}

bool emitPendingBreaks(TextOutput* out) {
    if (out->pendingNewlines <= 0) return true;
    const bool ok = putNewlines(out, static_cast<uint32_t>(out->pendingNewlines));
    out->breakPending = 0;
    out->pendingNewlines = 0;
    return ok;
}

bool writeStyleEntry(TextOutput* out, const StyleRecord& style) {
    if (out->styleStream == nullptr) return true;
    // The record goes to the file as raw bytes, so its reserved fields are zeroed in a copy and
    // the caller's style stays as it is.
    StyleRecord record = style;
    record.reserved[0] = record.reserved[1] = 0;
    if (!appendStyleEntry(out, out->textPos, record)) return failWrite(out);
    return true;
}

bool flushStyle(ParseContext* c, StyleRecord* style) {
    bool changed = updateStyle(c->styleStack, style);
    if (c->text.pendingNewlines > 0) {
        // Leaving an item's first line: the entry is written at the position before the line
        // feeds, so they already carry the new style. Clearing changed keeps it from being written
        // again below.
        if (changed && style->itemStart == 0 && c->text.prevItemStart == 1) {
            c->text.prevItemStart = 0;
            if (!writeStyleEntry(&c->text, *style)) return false;
            changed = false;
        }
        // Worked out before putNewlines moves textPos. At position 100 with 2 pending, an anchor
        // recorded at 100 is moved to 102.
        uint32_t after = c->text.textPos + static_cast<uint32_t>(c->text.pendingNewlines);
        if (c->page.anchorRecord != -1 && static_cast<uint32_t>(c->page.anchorPos) == c->text.textPos) {
            if (!setAnchorPosition(c, static_cast<uint32_t>(c->page.anchorRecord), after))
                return failWrite(&c->text);
            c->page.anchorRecord = -1;
        }
        const bool ok = putNewlines(&c->text, static_cast<uint32_t>(c->text.pendingNewlines));
        c->text.breakPending = 0;
        c->text.pendingNewlines = 0;
        if (!ok) return false;
        // Runs after the line feeds, when textPos is where the next text begins. A link start
        // equal to the last image's position is left alone.
        if (c->page.linkStart != -1 && c->page.linkStart != c->items.lastImagePos)
            c->page.linkStart = static_cast<int32_t>(c->text.textPos);
    }
    // Any other change is recorded behind the line feeds, which therefore keep the previous style.
    if (changed) {
        c->text.prevItemStart = static_cast<uint32_t>(style->itemStart);
        if (!writeStyleEntry(&c->text, *style)) return false;
    }
    return true;
}

void finishPage(ParseContext* c, StyleRecord* style, uint32_t n) {
    flushStyle(c, style);
    appendText(&c->text, n);
    // Only text that does not already end a line gets a line feed; a page
    // starts as if it followed one, so a page without text adds nothing.
    if (c->text.trailingNewlines == 0) {
        // The n bytes have been copied out by now, so chunk is free for reuse.
        c->text.chunk[0] = '\n';
        appendText(&c->text, 1);
    }
    flushOutput(&c->text);
    if (!appendPageEndItem(c, c->text.textPos)) c->text.writeFailed = 1;
    if (c->text.styleStream != nullptr) {
        *style = defaultStyle();
        c->text.prevItemStart = 0;
        writeStyleEntry(&c->text, *style);
    }
}

bool readTextPage(ParseContext* c) {
    resetStack(c->styleStack);
    StyleRecord style = defaultStyle();
    uint32_t n = 0;
    // Only the byte that began the run counts as a line end: "\r\n\r\n" gives two line feeds, as
    // "\n\n" does.
    int32_t runFirst = -1;  // first byte of the current run of line ends
    auto put = [&](uint8_t b) {
        c->text.chunk[n++] = b;
        if (n < kTextChunkSize) return true;
        n = 0;
        return appendText(&c->text, kTextChunkSize);
    };
    for (;;) {
        int32_t ch = readChar(&c->source);
        if (ch == kEnd) break;
        bool ok = true;
        if (ch == '\r' || ch == '\n') {
            if (runFirst < 0) runFirst = ch;
            if (ch == runFirst) ok = put('\n');
        } else {
            runFirst = -1;
            if (ch == '\t') {
                for (int i = 0; i < 8 && ok; ++i) ok = put(' ');
            } else if (ch != 0) {
                ok = put(static_cast<uint8_t>(ch));
            }
        }
        if (!ok) break;
    }
    // Also reached after a failed append, so the page still gets its page-end item.
    finishPage(c, &style, n);
    return c->text.writeFailed == 0;
}

}  // namespace norvo
