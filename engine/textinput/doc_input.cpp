// The DOC input path. The bookmarks are read first, so that their positions
// (offsets in the decoded text) can ride through the preprocessor as marks;
// one preprocessor runs across all text records, so breaks split between
// records and positions counted across them come out as in one piece.
#include "engine/textinput/doc_input.h"

#include "engine/core/host_io.h"
#include "engine/textinput/doc_bookmarks.h"
#include "engine/textinput/doc_reader.h"
#include "engine/textinput/preprocessor.h"

namespace norvo {

namespace {

// Decodes every text record left in r and preprocesses it into textStream,
// rewriting marks (or none) on the way; *reached is set to the number of
// marks the text reached (those before its end).
StepResult convertText(const HostCallbacks* host, const ConversionOptions& options, DocReader* r,
                       FileHandle textStream, MarkList* marks, uint32_t* reached) {
    HostBlock buffer(host, kDocTextRecordSize);
    if (!buffer) return StepResult::Failed;
    TextPreprocessor p;
    initPreprocessor(options, host, textStream, marks, &p);
    // A record that decodes to nothing adds nothing; the text ends only
    // when no text record is left.
    while (hasTextLeft(*r)) {
        uint32_t length = 0;
        if (!readTextRecord(r, buffer.bytes(), &length)) return StepResult::Failed;
        if (!preprocess(&p, buffer.bytes(), length))
            return p.tooLong ? StepResult::TooLong : StepResult::Failed;
        if (!reportPercent(host, static_cast<int32_t>(r->nextRecord * 100 / r->endRecord)))
            return StepResult::Canceled;
    }
    *reached = p.markIndex;
    return StepResult::Done;
}

}  // namespace

StepResult convertDoc(const HostCallbacks* host, const ConversionOptions& options, FileHandle source,
                      FileHandle textStream, FileHandle recordIndex, FileHandle recordStream, InputJob* job) {
    DocReader reader;
    if (!openDocReader(host, source, &reader)) return StepResult::Failed;

    uint32_t reached = 0;
    const uint32_t capacity = bookmarkCapacity(reader);
    if (capacity == 0) return convertText(host, options, &reader, textStream, nullptr, &reached);

    HostBlock block(host, capacity * static_cast<uint32_t>(sizeof(MarkEntry)));
    HostBlock names(host, capacity * kBookmarkNameSlot);
    if (!block || !names) return StepResult::Failed;
    MarkList marks{0, static_cast<MarkEntry*>(block.get())};
    if (!readBookmarks(reader, &marks, names.bytes())) return StepResult::Failed;

    const StepResult result =
        convertText(host, options, &reader, textStream, marks.count > 0 ? &marks : nullptr, &reached);
    if (result != StepResult::Done || marks.count == 0) return result;
    RecordWriter writer(host, recordStream, recordIndex, job);
    if (!writeBookmarkRecord(&writer, &marks, reached, names.bytes())) return StepResult::Failed;
    return StepResult::Done;
}

}  // namespace norvo
