// Source type detection: PalmDOC and Norvo databases by their header, and
// the file types the engine refuses.
#pragma once

#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

// Each test reads from offset 0 and answers HostError when a seek or a read
// failed, so that the type is known to be unknown.

// Yes when the file is a Palm database of type "TEXt" (the creator is not
// examined).
Probe isPalmDocSource(const HostCallbacks* host, FileHandle source);

// Yes when the file is a Palm database of type "ZuTa". Whether its record
// list fits the file is hasSoundRecordList's question.
Probe isNorvoSource(const HostCallbacks* host, FileHandle source);

// Yes for an EPUB book: a ZIP archive whose first entry is named
// "mimetype", stored, and holds exactly "application/epub+zip".
Probe isBookSource(const HostCallbacks* host, FileHandle source);

// Yes for a ZIP archive (a book too: isBookSource tells it first), a PDF file, a compound document, or a file
// of 256 bytes or more with a 0 byte among its first 256; never for an image.
Probe isUnsupportedSource(const HostCallbacks* host, FileHandle source);

}  // namespace norvo
