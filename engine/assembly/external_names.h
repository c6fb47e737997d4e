// External-name records: the names of the separate documents that
// "norvo:" links lead into, and the anchor names those links use.
//
// Record layout (big-endian): 8, 0, nameCount, dataLength (at most 4096),
// then nameCount names of one length byte (0..255) and that many
// characters. Names are numbered from 1 across the records: first one per
// external document, in page-list order, then each distinct anchor name.
//
// A link into an external document gets the target 0xFF000000 |
// anchorNameNumber << 10 | documentIndex: the document's 0-based index among
// the external documents, and the number of the link's fragment among all
// names (0 without a fragment). Only the first 1024 external documents fit
// the 10 bits of the index: links into later ones stay unresolved, and the
// link encoder leaves them out.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"

namespace norvo {

constexpr uint32_t kMaxExternalDocuments = 1024;
constexpr uint32_t kExternalNameLimit = 16382;  // names stop growing here

// The target value of a link into external document documentIndex.
inline uint32_t externalReference(uint32_t documentIndex, uint32_t anchorNameNumber) {
    return 0xFF000000u | (anchorNameNumber & 0x3FFF) << 10 | (documentIndex & 0x3FF);
}

// Writes the names and resolves every link into an external document,
// rewriting its LinkEntry in place. Run only when some page address uses
// the "norvo:" scheme. False when a read, a rewrite or the writer fails.
bool encodeExternalNames(const HostCallbacks* host, FileHandle pageStream, FileHandle linkStream,
                         RecordWriter* writer);

}  // namespace norvo
