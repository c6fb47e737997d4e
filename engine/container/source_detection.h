// Source type detection: PalmDOC and Norvo databases by their header, and
// the file types the engine refuses.
#pragma once

#include "engine/core/host.h"

namespace norvo {

// Each test reads from offset 0. When hostError is given, it is set to 1 if
// a host call failed (seek or read answering -1): the answer 0 then means
// "could not tell", not "not this type".

// 1 when the file is a Palm database of type "TEXt" (the creator is not
// examined), else 0.
int isPalmDocSource(const HostCallbacks* host, FileHandle source, int* hostError = nullptr);

// 1 when the file is a Palm database of type "ZuTa", else 0. Whether its
// record list fits the file is hasSoundRecordList's question.
int isNorvoSource(const HostCallbacks* host, FileHandle source, int* hostError = nullptr);

// 1 for a ZIP archive, a PDF file, a compound document, or a file of 256
// bytes or more with a 0 byte among its first 256; never for an image or an
// unreadable file.
int isUnsupportedSource(const HostCallbacks* host, FileHandle source, int* hostError = nullptr);

}  // namespace norvo
