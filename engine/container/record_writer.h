// The one way into RecordStream and RecordIndex.
//
// A document's non-text records lie in RecordStream grouped by kind, in the
// order of RecordKind below, and the document assembly finds each group from
// the counts in the InputJob alone. So the writer keeps those counts itself
// and refuses a record whose kind comes before the kind of a record already
// written: records out of kind order cannot be produced, and a count can
// never disagree with the records behind it. The order is read from the
// job's counts, so a second writer over the same job continues where the
// first stopped.
//
// A record is begun with its kind (its start offset goes to RecordIndex in
// host byte order, the count of its kind grows by one) and then filled with
// append; it ends where the next one begins. Every failure is sticky: after
// a refused kind or a failed host call the writer refuses everything.
#pragma once

#include <cstdint>

#include "engine/container/input_job.h"
#include "engine/core/host.h"

namespace norvo {

enum class RecordKind : uint8_t {
    TextFormat = 0,
    ExternalName = 1,
    Link = 2,
    Object = 3,
    PageTable = 4,
    GlobalBookmarks = 5,    // at most one record
    DocumentBookmarks = 6,  // at most one record
    Image = 7,
};

// A document with appended records has its record indexes below 32768, so
// RecordStream never holds more records than this.
constexpr uint32_t kMaxAppendedRecords = 32767;

class RecordWriter {
public:
    RecordWriter(const HostCallbacks* host, FileHandle recordStream, FileHandle recordIndex, InputJob* job);

    // Starts a record of the kind at the end of RecordStream. False when
    // the kind is out of order, a bookmark kind already has its record, the
    // stream already holds kMaxAppendedRecords records, or a host call
    // fails.
    bool begin(RecordKind kind);

    // Appends bytes to the record begun last. False without an open record
    // or on a short write.
    bool append(const void* bytes, uint32_t count);

    // Rewrites count bytes of the open record at offset `at` within it
    // (which must have been appended already); later appends still go to
    // the end. False when they lie outside it or the write fails.
    bool patch(uint32_t at, const void* bytes, uint32_t count);

    // Reads count bytes of RecordStream at an absolute offset below the
    // end, for encoders that look back at their own earlier records. False
    // when they lie past the end or the read fails.
    bool readBack(uint32_t offset, void* bytes, uint32_t count);

    // End of RecordStream: where the next record will begin.
    uint32_t end() const { return end_; }
    bool failed() const { return failed_; }

    // Records written so far in the job, of every kind.
    static uint32_t recordTotal(const InputJob& job);

private:
    bool fail() {
        failed_ = true;
        return false;
    }
    bool locate();

    const HostCallbacks* host_;
    FileHandle stream_;
    FileHandle index_;
    InputJob* job_;
    uint32_t end_ = 0;
    uint32_t recordStart_ = 0;
    bool located_ = false;     // end_ known, RecordIndex at its end
    bool positioned_ = false;  // RecordStream's position is end_
    bool open_ = false;
    bool failed_ = false;
};

}  // namespace norvo
