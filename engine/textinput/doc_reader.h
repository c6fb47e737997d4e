// Reading a PalmDOC e-book: a Palm database of type "TEXt" whose record 0 is
// the PalmDOC header and whose records 1 .. textRecordCountDoc hold the text,
// each decoding to at most 4096 bytes. The records after them may be
// bookmarks (doc_bookmarks.h).
#pragma once

#include <cstdint>

#include "engine/container/palm_database.h"
#include "engine/core/host.h"

namespace norvo {

// The most bytes one text record decodes to.
constexpr uint32_t kDocTextRecordSize = 4096;

// Values of the compression field, the first two bytes of record 0.
constexpr uint16_t kDocStored = 1;      // text records hold the text as it is
constexpr uint16_t kDocCompressed = 2;  // PalmDOC compression

struct DocReader {
    const HostCallbacks* host;
    FileHandle source;
    DatabaseHeader header;
    uint16_t compression;   // record 0's field: kDocStored or kDocCompressed
    uint32_t nextRecord;    // the next text record to decode
    uint32_t endRecord;     // textRecordCountDoc + 1: the first record that is not text
    uint32_t storedOffset;  // where the rest of a stored record lies
    uint32_t storedLeft;    // bytes of a stored record not yet read
};

// Reads the database header and the PalmDOC header of record 0. True on
// success; false on an I/O failure, a record 0 shorter than the PalmDOC
// header, a compression field other than kDocStored and kDocCompressed, or
// when textRecordCountDoc is not below the database's recordCount.
bool openDocReader(const HostCallbacks* host, FileHandle source, DocReader* r);

// True while text is left: a text record not yet begun, or the rest of one.
inline bool hasTextLeft(const DocReader& r) { return r.nextRecord < r.endRecord || r.storedLeft > 0; }

// Decodes the next piece of text into out (kDocTextRecordSize bytes);
// *length receives the bytes decoded, possibly 0. A compressed record is one
// piece; a stored record of any length comes whole, in pieces of at most
// kDocTextRecordSize bytes. Precondition: hasTextLeft. False when the
// record cannot be located or read in full, or a back-reference lacks its
// second byte.
bool readTextRecord(DocReader* r, uint8_t* out, uint32_t* length);

}  // namespace norvo
