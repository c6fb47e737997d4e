// Plain text preprocessing: copies text into TextStream while applying the
// line-break and tab options of a request.
//
// The options remove CR or LF bytes, turn CR into LF, replace each single
// line break (CR, LF or CR LF between two other characters) by a number of
// spaces while runs of two or more breaks stay line-break bytes, and replace
// each tab by line feeds or spaces. The input may arrive in any number of
// consecutive pieces; a line break split between pieces comes out as in one.
//
// The preprocessor counts its input and output bytes, so that a caller can
// learn where given input positions end up: a sorted mark list is rewritten
// in place, each entry's input position replaced by the output offset where
// that byte's replacement begins (or the next output byte, for a dropped
// byte) as the byte is dealt with.
#pragma once

#include <cstdint>

#include "engine/core/host.h"
#include "engine/core/host_io.h"
#include "engine/core/request.h"

namespace norvo {

// The longest text a document holds: 58252 text records of 4096 bytes, with
// their 7282 code tables and record 0, fill the 65535 entries of a record
// list.
constexpr uint32_t kMaxDocumentText = 238600192;

struct MarkEntry {
    uint32_t position;  // an input offset until rewritten, then an output offset
    uint32_t ordinal;   // not touched by the preprocessor
};

// entries lies in a host-allocated block of at least count entries, sorted
// by position ascending.
struct MarkList {
    uint32_t count;
    MarkEntry* entries;
};

// The line-break state of single-break conversion.
enum BreakState : int { Normal = 0, HeldCR = 1, HeldLF = 2, HeldCRLF = 3, BreakRun = 4 };

struct TextPreprocessor {
    int state;             // a BreakState; anything else makes preprocess fail
    uint32_t inputCount;   // input bytes consumed so far
    uint32_t outputCount;  // bytes counted as output so far
    int64_t nextMark;      // input position of the next mark due; -1 = none
    uint32_t markIndex;    // index of that mark in marks
    MarkList* marks;       // null for plain text input
    const HostCallbacks* host;
    FileHandle output;
    int32_t removeCR;
    int32_t removeLF;
    int32_t convertCR;
    int32_t singleBreakSpaces;  // -1 = off
    int32_t tabLineBreaks;      // -1 = off
    int32_t tabSpaces;          // -1 = off
    uint32_t outputLimit;       // the most output bytes; kMaxDocumentText after init
    bool tooLong;               // set once output past outputLimit was refused
    uint8_t* buffer;            // output not yet written (see setOutputBuffer); null for none
    uint32_t bufferSize;
    uint32_t buffered;
};

// Sets *p up to write to output with the request's options. marks may be
// null; when it holds entries, the first one is due at once (markIndex 0,
// nextMark its position). The list must outlive the preprocessing.
void initPreprocessor(const ConversionOptions& options, const HostCallbacks* host, FileHandle output,
                      MarkList* marks, TextPreprocessor* p);

// Has the output collected in buffer (size >= 1 bytes, which the caller
// keeps for the whole run) and written each time it is full, so that many
// small pieces make few large writes; flushOutput writes what is left.
// Without a buffer every output is written as it arises.
void setOutputBuffer(TextPreprocessor* p, uint8_t* buffer, uint32_t size);

// Writes the buffered output. True on success.
bool flushOutput(TextPreprocessor* p);

// Preprocesses the next length bytes of the input. True on success; false
// when a write came up short, state is corrupt, or the output would pass
// outputLimit (then tooLong is set and nothing past the limit is written;
// what was output stays written, the buffer flushed). Line breaks still held after the last
// piece are never output.
bool preprocess(TextPreprocessor* p, const uint8_t* bytes, uint32_t length);

// The plain text input path: the whole of source, read in blocks of 64 KB,
// preprocessed into textStream with a Percent report after each 4096 bytes.
// A source in UTF-8 or UTF-16 (by the test of engine/core/text_encoding.h,
// which first reads the whole source) is transcoded into document text
// before the options apply; any other source is preprocessed as it is.
// Done, Canceled, Failed on any I/O or memory failure, or TooLong as soon
// as the text grows too long for a document.
StepResult convertPlainText(const HostCallbacks* host, const ConversionOptions& options, FileHandle source,
                            FileHandle textStream);

}  // namespace norvo
