// The DOC input path: a PalmDOC e-book's text, decoded record by record and
// preprocessed into TextStream with the request's line-break and tab options,
// and its bookmarks carried over into one document bookmark record whose
// targets point at the same characters in the converted text.
#pragma once

#include "engine/container/input_job.h"
#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

// Converts the PalmDOC database source. When at least one bookmark is
// accepted, the document bookmark record goes through the one record writer
// (recordStream receives it, recordIndex its entry, job->hasDocumentBookmarks
// becomes 1); otherwise none of the three changes. A Percent report
// follows each text record. Done, Canceled, Failed on an I/O or memory
// failure or malformed text records, or TooLong as soon as the text grows
// too long for a document.
StepResult convertDoc(const HostCallbacks* host, const ConversionOptions& options, FileHandle source,
                      FileHandle textStream, FileHandle recordIndex, FileHandle recordStream, InputJob* job);

}  // namespace norvo
