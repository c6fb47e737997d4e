/*
 * A record goes out as a start offset in one file and as bytes in another, while the job's count
 * fields are what tells which kinds are already written. begin checks those counts, stores the
 * offset and opens the record, and append then grows the stream. patch and readBack move the file
 * position away and leave the next append to seek back. The end offset is asked of the host once
 * and then tracked here, so nothing else may extend either file while a writer is in use.
 */
#include "engine/container/record_writer.h"

#include "engine/core/host_io.h"

namespace norvo {

namespace {

// The job's count field of a kind of record.
uint32_t* countOf(InputJob* job, RecordKind kind) {
    // The bookmark kinds have a flag instead of a counter and yield null, so callers handle them
    // before dereferencing the result.
    switch (kind) {
        case RecordKind::TextFormat:
            return &job->textFormatCount;
        case RecordKind::ExternalName:
            return &job->externalNameCount;
        case RecordKind::Link:
            return &job->linkCount;
        case RecordKind::Object:
            return &job->objectCount;
        case RecordKind::PageTable:
            return &job->pageTableCount;
        case RecordKind::Image:
            return &job->imageCount;
        case RecordKind::GlobalBookmarks:
        case RecordKind::DocumentBookmarks:
            break;
    }
    return nullptr;
}

uint32_t countOf(const InputJob& job, RecordKind kind) {
    switch (kind) {
        case RecordKind::GlobalBookmarks:
            return job.hasGlobalBookmarks;
        case RecordKind::DocumentBookmarks:
            return job.hasDocumentBookmarks;
        default:
            return *countOf(const_cast<InputJob*>(&job), kind);
    }
}

// Both the order check and the total walk this list; a kind left out would neither be counted nor
// block an earlier one.
constexpr RecordKind kKinds[] = {RecordKind::TextFormat,
                                 RecordKind::ExternalName,
                                 RecordKind::Link,
                                 RecordKind::Object,
                                 RecordKind::PageTable,
                                 RecordKind::GlobalBookmarks,
                                 RecordKind::DocumentBookmarks,
                                 RecordKind::Image};

// True when a record of the kind may follow the records the job counts.
bool mayFollow(const InputJob& job, RecordKind kind) {
    // With one Link counted, TextFormat is refused, while another Link or an Object passes.
    for (RecordKind later : kKinds)
        if (later > kind && countOf(job, later) != 0) return false;
    const bool single = kind == RecordKind::GlobalBookmarks || kind == RecordKind::DocumentBookmarks;
    return !(single && countOf(job, kind) != 0);
}

}  // namespace

RecordWriter::RecordWriter(const HostCallbacks* host, FileHandle recordStream, FileHandle recordIndex,
                           InputJob* job)
    : host_(host), stream_(recordStream), index_(recordIndex), job_(job) {}

uint32_t RecordWriter::recordTotal(const InputJob& job) {
    uint32_t total = 0;
    for (RecordKind kind : kKinds) total += countOf(job, kind);
    return total;
}

bool RecordWriter::locate() {
    if (located_) return true;
    const int32_t end = seekEnd(host_, stream_);
    if (end < 0 || seekEnd(host_, index_) < 0) return false;
    end_ = static_cast<uint32_t>(end);
    located_ = positioned_ = true;
    return true;
}

bool RecordWriter::begin(RecordKind kind) {
    // The total is tested before the new record is counted: at 32766 one more is accepted, at
    // 32767 none.
    if (failed_ || !mayFollow(*job_, kind) || recordTotal(*job_) >= kMaxAppendedRecords) return fail();
    if (!locate()) return fail();
    // Working files hold their numbers in host byte order.
    const uint32_t offset = end_;
    // The offset is written before the count grows, so a failed write here leaves the job's counts
    // as they were.
    if (!writeExact(host_, index_, sizeof offset, &offset)) return fail();
    if (kind == RecordKind::GlobalBookmarks)
        job_->hasGlobalBookmarks = 1;
    else if (kind == RecordKind::DocumentBookmarks)
        job_->hasDocumentBookmarks = 1;
    else
        *countOf(job_, kind) += 1;
    recordStart_ = end_;
    open_ = true;
    return true;
}

bool RecordWriter::append(const void* bytes, uint32_t count) {
    if (failed_ || !open_) return fail();
    if (count == 0) return true;
    // Keeps every offset within the int32_t that seek takes: with end_ at 2147483000, at most 647
    // more bytes fit.
    if (count > INT32_MAX - end_) return fail();
    if (!positioned_ && !seekTo(host_, stream_, static_cast<int32_t>(end_))) return fail();
    positioned_ = true;
    if (!writeExact(host_, stream_, count, bytes)) return fail();
    end_ += count;
    return true;
}

bool RecordWriter::patch(uint32_t at, const void* bytes, uint32_t count) {
    // Subtracting instead of adding at and count avoids wraparound: in a 10-byte record, at 8
    // allows a count of at most 2.
    if (failed_ || !open_ || at > end_ - recordStart_ || count > end_ - recordStart_ - at) return fail();
    positioned_ = false;
    if (!seekTo(host_, stream_, static_cast<int32_t>(recordStart_ + at)) ||
        !writeExact(host_, stream_, count, bytes))
        return fail();
    return true;
}

bool RecordWriter::readBack(uint32_t offset, void* bytes, uint32_t count) {
    // The end is unknown until the first begin, so reading earlier than that is refused.
    if (failed_ || !located_ || offset > end_ || count > end_ - offset) return fail();
    positioned_ = false;
    if (!seekTo(host_, stream_, static_cast<int32_t>(offset)) || !readExact(host_, stream_, count, bytes))
        return fail();
    return true;
}

}  // namespace norvo
