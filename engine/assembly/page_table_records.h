// Page-table records: where each page of the document text ends.
//
// Record layout (big-endian): highFirst, highLast, firstPageNumber,
// lastPageNumber, wordCount N, words[N] -- 10 + 2N bytes. The words start
// with the start of page firstPageNumber (the end of the page before it,
// or 0) and go on with the end of each page up to lastPageNumber, each as
// its low 16 bits. A position 65536 or more after the one before it takes
// three words: the previous word again (which a normal word can never be,
// since positions rise by 1..65535 between normal words), then its high
// and its low half.
#pragma once

#include <cstdint>

#include "engine/container/record_writer.h"

namespace norvo {

// Walks the item working file and writes the page ends it holds (page-end
// items whose position differs from the one before; one at position 0 is
// ignored). *pageCount gets the number of page ends; a document of a
// single page gets no record. False when a read or the writer fails.
bool encodePageTable(const HostCallbacks* host, FileHandle itemStream, RecordWriter* writer,
                     uint32_t* pageCount);

}  // namespace norvo
