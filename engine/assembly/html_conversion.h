// The HTML input path as a whole.
//
// One call parses the start page and the pages its links reach, converts
// the images they reference, adds the unresolved-links section, resolves
// every link, and encodes every record other than the text, in the kind
// order the document assembly expects. The document text goes to the job's
// TextStream as pages are parsed; the records go to its RecordStream and
// RecordIndex, with their counts in the job. The four parse-phase working
// files and the parse context live exactly as long as the call.
//
// Progress: the step announcements for steps 1 to 3 of 4, each page's and
// image's name, the share of a page read while it is parsed, and after the
// pages and images 10, 20, 25, 40, 50, 65, 80, 90, 95 and 100 percent. Any
// report may cancel.
#pragma once

#include "engine/container/input_job.h"
#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

struct BookPages;

// Converts the HTML source sourceName (an absolute, host-readable address),
// or, with book, the pages a book lists (sourceName is then its root).
// Done, Canceled or Failed; unless Done, the job's counts may be partly
// set. Every working file is closed (deleted) and every block freed on
// every way out.
StepResult convertHtml(InputJob* job, const char* sourceName, const BookPages* book = nullptr);

}  // namespace norvo
