#include "engine/assembly/bookmark_records.h"

#include "engine/assembly/entry_walk.h"
#include "engine/assembly/link_records.h"
#include "engine/core/host_io.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxName = 255;

bool qualifies(const LinkEntry& link, uint8_t kindFlag) {
    return (link.flags & kLinkResolved) && (link.flags & kindFlag) && link.target != kNoLocation;
}

bool writeRecord(const HostCallbacks* host, FileHandle linkStream, RecordKind kind, uint8_t kindFlag,
                 RecordWriter* writer) {
    static const uint8_t kHeader[8] = {0, 8, 0, 0, 0, 0, 0, 0};
    if (!writer->begin(kind) || !writer->append(kHeader, sizeof kHeader)) return false;

    // The names, remembering the first and the last link named.
    uint32_t count = 0, nameBytes = 0, first = 0, last = 0;
    EntryWalk walk(host, linkStream, 0);
    while (nameBytes < kBookmarkNameBytesLimit && count < kMaxBookmarks) {
        LinkEntry link;
        const Probe got = walk.header(&link, sizeof link);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        if (qualifies(link, kindFlag)) {
            uint8_t name[kMaxName + 1];
            const uint32_t n = link.fragmentLength < kMaxName ? link.fragmentLength : kMaxName;
            if (!walk.payload(sizeof(LinkEntry) + link.addressLength, name, n)) return false;
            name[n] = 0;
            if (!writer->append(name, n + 1)) return false;
            nameBytes += n + 1;
            if (count++ == 0) first = walk.offset();
            last = walk.offset();
        }
        if (!walk.next(linkEntryLength(link))) return false;
    }
    if (nameBytes % 2 != 0) {
        const uint8_t pad = 0;
        if (!writer->append(&pad, 1)) return false;
    }

    // The targets of the same links, in the same order.
    if (count != 0) {
        EntryWalk again(host, linkStream, first);
        for (;;) {
            LinkEntry link;
            if (again.header(&link, sizeof link) != Probe::Yes) return false;
            if (qualifies(link, kindFlag)) {
                uint8_t target[4];
                put32be(target, link.target);
                if (!writer->append(target, 4)) return false;
            }
            if (again.offset() == last) break;
            if (!again.next(linkEntryLength(link))) return false;
        }
    }

    uint8_t counts[4];
    put16be(counts, count);
    put16be(counts + 2, nameBytes);
    return writer->patch(4, counts, sizeof counts);
}

}  // namespace

bool encodeBookmarks(const HostCallbacks* host, FileHandle linkStream, uint32_t globalLinkCount,
                     uint32_t documentLinkCount, RecordWriter* writer) {
    if (globalLinkCount != 0 &&
        !writeRecord(host, linkStream, RecordKind::GlobalBookmarks, kLinkGlobalBookmark, writer))
        return false;
    if (documentLinkCount != 0 &&
        !writeRecord(host, linkStream, RecordKind::DocumentBookmarks, kLinkDocumentBookmark, writer))
        return false;
    return true;
}

}  // namespace norvo
