// Plain text preprocessing.
//
// Every input byte is "consumed" exactly once, when it is dealt with; a line
// break byte held to see what follows is consumed when its break is resolved.
// Consuming a byte first rewrites the marks due at the current input count,
// then counts the byte. A rule consumes every byte it settles before it counts
// its output, so a mark on a byte maps to where that byte's replacement
// begins; when one rule settles several bytes they all map to its first byte.
//
// Bytes that pass unchanged are not written one by one: a pending run of them
// (a stretch of the current piece) grows until a byte needs other handling,
// and is output before anything else is. Inserted bytes are output where
// they arise. The output equals writing byte by byte; with a buffer it is
// collected and written in large blocks.
#include "engine/textinput/preprocessor.h"

#include <cstring>

#include "engine/core/host_io.h"
#include "engine/core/text_encoding.h"

namespace norvo {

namespace {

constexpr uint8_t kTab = 9;
constexpr uint8_t kLF = 10;
constexpr uint8_t kCR = 13;
constexpr uint8_t kSpace = 32;

// The unchanged bytes of one piece still to be written: bytes[start, end).
struct PassRun {
    const uint8_t* bytes;
    uint32_t start;
    uint32_t end;
};

void consume(TextPreprocessor* p) {
    if (p->nextMark == static_cast<int64_t>(p->inputCount)) {
        MarkList* marks = p->marks;
        uint32_t i = p->markIndex;
        while (i < marks->count && marks->entries[i].position == p->inputCount) {
            marks->entries[i].position = p->outputCount;
            ++i;
        }
        p->markIndex = i;
        p->nextMark = i < marks->count ? static_cast<int64_t>(marks->entries[i].position) : -1;
    }
    ++p->inputCount;
}

// Outputs n bytes: into the buffer when there is one, else straight to the file.
bool emit(TextPreprocessor* p, const uint8_t* bytes, uint32_t n) {
    if (p->buffer == nullptr) return writeExact(p->host, p->output, n, bytes);
    while (n > 0) {
        if (p->buffered == p->bufferSize && !flushOutput(p)) return false;
        const uint32_t room = p->bufferSize - p->buffered;
        const uint32_t k = n < room ? n : room;
        std::memcpy(p->buffer + p->buffered, bytes, k);
        p->buffered += k;
        bytes += k;
        n -= k;
    }
    return true;
}

bool flush(TextPreprocessor* p, PassRun* run) {
    const uint32_t n = run->end - run->start;
    if (n == 0) return true;
    if (!emit(p, run->bytes + run->start, n)) return false;
    run->start = run->end;
    return true;
}

// Output past the limit: what is pending is written, the rest refused.
bool refuse(TextPreprocessor* p, PassRun* run) {
    if (flush(p, run)) flushOutput(p);
    p->tooLong = true;
    return false;
}

// True when n more output bytes stay within the limit.
bool fits(const TextPreprocessor* p, uint64_t n) { return p->outputCount + n <= p->outputLimit; }

// True when no option changes a byte: then only NUL bytes are dropped, and
// no line break is ever held.
bool onlyNulChanges(const TextPreprocessor* p) {
    return p->removeCR == 0 && p->removeLF == 0 && p->convertCR == 0 && p->singleBreakSpaces < 0 &&
           p->tabLineBreaks < 0 && p->tabSpaces < 0;
}

// The end of the stretch of bytes from bytes[i] on that pass in the Normal
// state: those above CR, or those but NUL when onlyNul.
uint32_t passingEnd(const uint8_t* bytes, uint32_t i, uint32_t length, bool onlyNul) {
    if (onlyNul) {
        const void* nul = std::memchr(bytes + i, 0, length - i);
        return nul == nullptr ? length : static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - bytes);
    }
    // Eight bytes at a time while none of them is CR or below.
    constexpr uint64_t kOnes = 0x0101010101010101u;
    while (i + 8 <= length) {
        uint64_t x;
        std::memcpy(&x, bytes + i, 8);
        if (((x - kOnes * (kCR + 1)) & ~x & (kOnes * 0x80)) != 0) break;
        i += 8;
    }
    while (i < length && bytes[i] > kCR) ++i;
    return i;
}

// Consumes byte i and adds it to the pending run, writing the run first when
// byte i does not continue it.
bool pass(TextPreprocessor* p, PassRun* run, uint32_t i) {
    consume(p);
    if (p->outputCount >= p->outputLimit) return refuse(p, run);
    ++p->outputCount;
    if (run->end != i) {
        if (!flush(p, run)) return false;
        run->start = i;
    }
    run->end = i + 1;
    return true;
}

// Outputs a few inserted bytes (a line-break pair or triple).
bool insert(TextPreprocessor* p, PassRun* run, const uint8_t* bytes, uint32_t n) {
    if (!fits(p, n)) return refuse(p, run);
    if (!flush(p, run)) return false;
    if (!emit(p, bytes, n)) return false;
    p->outputCount += n;
    return true;
}

// Outputs count copies of byte; count < 0 outputs nothing.
bool insertRepeated(TextPreprocessor* p, PassRun* run, uint8_t byte, int32_t count) {
    if (count <= 0) return true;
    if (!fits(p, static_cast<uint64_t>(count))) return refuse(p, run);
    if (!flush(p, run)) return false;
    uint8_t chunk[256];
    std::memset(chunk, byte, sizeof chunk);
    uint32_t left = static_cast<uint32_t>(count);
    while (left > 0) {
        const uint32_t n = left < sizeof chunk ? left : static_cast<uint32_t>(sizeof chunk);
        if (!emit(p, chunk, n)) return false;
        left -= n;
    }
    p->outputCount += static_cast<uint32_t>(count);
    return true;
}

// The tab rule: a tab becomes tabLineBreaks LF bytes or tabSpaces spaces
// when either is set; every other byte passes.
bool tabOrPass(TextPreprocessor* p, PassRun* run, uint8_t c, uint32_t i) {
    if (c == kTab && p->tabLineBreaks >= 0) {
        consume(p);
        return insertRepeated(p, run, kLF, p->tabLineBreaks);
    }
    if (c == kTab && p->tabSpaces >= 0) {
        consume(p);
        return insertRepeated(p, run, kSpace, p->tabSpaces);
    }
    return pass(p, run, i);
}

// Settles `held` held break bytes as one single line break: n spaces.
bool singleBreak(TextPreprocessor* p, PassRun* run, int held) {
    for (int k = 0; k < held; ++k) consume(p);
    p->state = Normal;
    return insertRepeated(p, run, kSpace, p->singleBreakSpaces);
}

// Settles the held bytes and the break byte c as a run of breaks: outputs
// `bytes` (the held bytes' replacements, then c's) and enters BreakRun.
bool breakRun(TextPreprocessor* p, PassRun* run, const uint8_t* bytes, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) consume(p);
    p->state = BreakRun;
    return insert(p, run, bytes, n);
}

// Single-break conversion of byte i (singleBreakSpaces >= 0).
bool singleBreakRule(TextPreprocessor* p, PassRun* run, uint8_t c, uint32_t i) {
    const bool isCR = c == kCR;
    const bool isLF = c == kLF;
    const uint8_t crAs = p->convertCR ? kLF : kCR;  // what a CR becomes in a run of breaks
    switch (p->state) {
        case Normal:
            if (isCR) {
                p->state = p->convertCR ? HeldLF : HeldCR;
                return true;
            }
            if (isLF) {
                p->state = HeldLF;
                return true;
            }
            return tabOrPass(p, run, c, i);
        case HeldCR:
            if (isCR) {
                const uint8_t out[] = {kCR, kCR};
                return breakRun(p, run, out, 2);
            }
            if (isLF) {
                p->state = HeldCRLF;
                return true;
            }
            return singleBreak(p, run, 1) && tabOrPass(p, run, c, i);
        case HeldLF:
            if (isCR) {
                const uint8_t out[] = {kLF, crAs};
                return breakRun(p, run, out, 2);
            }
            if (isLF) {
                const uint8_t out[] = {kLF, kLF};
                return breakRun(p, run, out, 2);
            }
            return singleBreak(p, run, 1) && tabOrPass(p, run, c, i);
        case HeldCRLF:
            if (isCR) {
                const uint8_t out[] = {kCR, kLF, kCR};
                return breakRun(p, run, out, 3);
            }
            if (isLF) {
                const uint8_t out[] = {kCR, kLF, kLF};
                return breakRun(p, run, out, 3);
            }
            return singleBreak(p, run, 2) && tabOrPass(p, run, c, i);
        case BreakRun:
            if (isCR) {
                const uint8_t out[] = {crAs};
                return breakRun(p, run, out, 1);
            }
            if (isLF) {
                const uint8_t out[] = {kLF};
                return breakRun(p, run, out, 1);
            }
            p->state = Normal;
            return tabOrPass(p, run, c, i);
        default:
            return false;
    }
}

}  // namespace

void initPreprocessor(const ConversionOptions& o, const HostCallbacks* host, FileHandle output,
                      MarkList* marks, TextPreprocessor* p) {
    *p = TextPreprocessor{};
    p->state = Normal;
    p->nextMark = -1;
    p->marks = marks;
    if (marks != nullptr && marks->count > 0) p->nextMark = marks->entries[0].position;
    p->host = host;
    p->output = output;
    p->removeCR = o.removeCR;
    p->removeLF = o.removeLF;
    p->convertCR = o.convertCR;
    p->singleBreakSpaces = o.singleBreakSpaces;
    p->tabLineBreaks = o.tabLineBreaks;
    p->tabSpaces = o.tabSpaces;
    p->outputLimit = kMaxDocumentText;
}

void setOutputBuffer(TextPreprocessor* p, uint8_t* buffer, uint32_t size) {
    p->buffer = buffer;
    p->bufferSize = size;
    p->buffered = 0;
}

bool flushOutput(TextPreprocessor* p) {
    if (p->buffered == 0) return true;
    const uint32_t n = p->buffered;
    p->buffered = 0;
    return writeExact(p->host, p->output, n, p->buffer);
}

bool preprocess(TextPreprocessor* p, const uint8_t* bytes, uint32_t length) {
    if (p->state < Normal || p->state > BreakRun) return false;
    PassRun run{bytes, 0, 0};
    const bool onlyNul = onlyNulChanges(p);
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = bytes[i];
        // Above CR, with no break held, every rule lets the byte pass; so
        // does every byte but NUL when no option changes a byte.
        if ((c > kCR || (onlyNul && c != 0)) && p->state == Normal) {
            // A stretch of such bytes, up to the next mark due, with room
            // below the limit passes at once, exactly as byte by byte.
            uint32_t n = passingEnd(bytes, i + 1, length, onlyNul) - i;
            if (p->nextMark >= 0 && p->nextMark < static_cast<int64_t>(p->inputCount) + n)
                n = p->nextMark > static_cast<int64_t>(p->inputCount)
                        ? static_cast<uint32_t>(p->nextMark - p->inputCount)
                        : 0;
            const uint32_t j = i + n;
            if (n > 1 && fits(p, n)) {
                if (run.end != i) {
                    if (!flush(p, &run)) return false;
                    run.start = i;
                }
                run.end = j;
                p->inputCount += n;
                p->outputCount += n;
                i = j - 1;
                continue;
            }
            if (!pass(p, &run, i)) return false;
            continue;
        }
        bool ok;
        if ((c == kCR && p->removeCR) || (c == kLF && p->removeLF)) {
            consume(p);  // dropped; a held break stays held
            ok = true;
        } else if (p->singleBreakSpaces < 0) {
            if (c == kCR && p->convertCR) {
                consume(p);
                const uint8_t lf = kLF;
                ok = insert(p, &run, &lf, 1);
            } else if (c == 0) {
                consume(p);
                ok = true;
            } else {
                ok = tabOrPass(p, &run, c, i);
            }
        } else {
            ok = singleBreakRule(p, &run, c, i);
        }
        if (!ok) return false;
    }
    return flush(p, &run);
}

StepResult convertPlainText(const HostCallbacks* host, const ConversionOptions& options, FileHandle source,
                            FileHandle textStream) {
    TextForm form;
    if (!scanTextForm(host, source, &form)) return StepResult::Failed;
    const int32_t size = seekEnd(host, source);
    if (size < 0 || !seekTo(host, source, 0)) return StepResult::Failed;
    const uint32_t total = static_cast<uint32_t>(size);

    // The source is read kReadBlocks blocks at a time and dealt with, and
    // reported, a block at a time. A text in Unicode is decoded block by
    // block behind the read, so the options see the document bytes; a text
    // of bytes goes as it is.
    constexpr uint32_t kBlockSize = 4096;
    constexpr uint32_t kReadBlocks = 16;
    constexpr uint32_t kReadSize = kReadBlocks * kBlockSize;
    const bool decodes = form.encoding != TextEncoding::Bytes;
    constexpr uint32_t kWriteSize = 65536;
    HostBlock buffer(host, kReadSize + kWriteSize + (decodes ? decodedCapacity(kBlockSize) : 0));
    if (!buffer) return StepResult::Failed;
    uint8_t* decoded = buffer.bytes() + kReadSize + kWriteSize;
    TextDecoder decoder;
    initTextDecoder(form, &decoder);

    TextPreprocessor p;
    initPreprocessor(options, host, textStream, nullptr, &p);
    setOutputBuffer(&p, buffer.bytes() + kReadSize, kWriteSize);
    auto failure = [&p] { return p.tooLong ? StepResult::TooLong : StepResult::Failed; };
    uint32_t done = 0;
    while (done < total) {
        const uint32_t n = total - done < kReadSize ? total - done : kReadSize;
        if (!readExact(host, source, n, buffer.get())) return StepResult::Failed;
        for (uint32_t at = 0; at < n; at += kBlockSize) {
            const uint32_t m = n - at < kBlockSize ? n - at : kBlockSize;
            const uint8_t* bytes = buffer.bytes() + at;
            const bool ok = decodes ? preprocess(&p, decoded, decodeText(&decoder, bytes, m, decoded))
                                    : preprocess(&p, bytes, m);
            if (!ok) return failure();
            done += m;
            if (!reportPercent(host, static_cast<int32_t>(static_cast<uint64_t>(done) * 100 / total)))
                return StepResult::Canceled;
        }
    }
    if (decodes && !preprocess(&p, decoded, finishText(&decoder, decoded))) return failure();
    return flushOutput(&p) ? StepResult::Done : StepResult::Failed;
}

}  // namespace norvo
