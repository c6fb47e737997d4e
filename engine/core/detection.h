// Source type detection: PalmDOC and Norvo databases by their header, and
// the file types the engine refuses.
#pragma once

#include "engine/core/host.h"

namespace norvo {

// 1 when the file is a Palm database of type "TEXt" (the creator is not
// examined), else 0.
int isPalmDocSource(const HostCallbacks* host, FileHandle source);

// 1 when the file is a Palm database of type "ZuTa", else 0.
int isNorvoSource(const HostCallbacks* host, FileHandle source);

// 1 for a ZIP archive, a PDF file, a compound document, or a file of 256
// bytes or more with a 0 byte among its first 256; never for an image or an
// unreadable file.
int isUnsupportedSource(const HostCallbacks* host, FileHandle source);

}  // namespace norvo
