// Assembly of a converted document around its compressed text: database
// header and record list, record 0 and the text part, the records of
// RecordStream, and the finishing touches to record 0.
#pragma once

#include <cstdint>

#include "engine/container/input_job.h"
#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

// Writes record 0 with its initial values and the compressed text of
// textStream to destination, from its current position. Done, Canceled or
// Failed, as compressText.
StepResult writeTextPart(const HostCallbacks* host, FileHandle textStream, FileHandle scratchStream,
                         FileHandle destination, uint32_t recordSize, uint32_t groupSize);

// Writes header, gap, record 0 and the text part, then the text part's list
// entries. extraRecordCount (E) records are reserved in the list for
// appendRecords. date (a Palm date) is both dates of the header. Done,
// Canceled, or Failed on a host failure or a text part of more than 65535
// records.
StepResult assembleTextPart(const HostCallbacks* host, FileHandle textStream, FileHandle scratchStream,
                            FileHandle destination, const char* title, uint32_t recordSize,
                            uint32_t groupSize, uint32_t extraRecordCount, uint32_t date);

// Appends the E records of RecordStream with their list entries and fills
// the record-kind fields of record 0 from the job. Done, Canceled, or
// Failed on a host failure, a record index reaching 32768 or a bookmark
// flag other than 0 and 1.
StepResult appendRecords(const HostCallbacks* host, FileHandle recordStream, FileHandle recordIndex,
                         FileHandle destination, uint32_t extraRecordCount, const InputJob& job);

// Dates record 0 with date (a Palm date) and sets its soft-page-boundaries
// flag. True on success.
bool finishDocument(const HostCallbacks* host, FileHandle destination, int softPageBoundaries, uint32_t date);

}  // namespace norvo
