/*
 * Writes the bookmark records, one for global and one for document bookmarks, from the stream of
 * link entries. Each record takes two passes over the stream: the first gathers the names, the
 * second the targets, and both apply the same test so that name and target stay paired by
 * position. The header goes out with zero counts and is patched at the end, when the totals are
 * known.
 */
#include "engine/assembly/bookmark_records.h"

#include <cstring>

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
                 const char* bookNames, RecordWriter* writer) {
    static const uint8_t kHeader[8] = {0, 8, 0, 0, 0, 0, 0, 0};
    if (!writer->begin(kind) || !writer->append(kHeader, sizeof kHeader)) return false;

    // The names, remembering the first and the last link named. They are
    // gathered and written at once: at most the limit and one name more.
    uint8_t names[kBookmarkNameBytesLimit + kMaxName + 2];
    uint32_t count = 0, nameBytes = 0, first = 0, last = 0;
    EntryWalk walk(host, linkStream, 0);
    // The limit is tested before a name is added, so the last one may pass it. From limit - 1, a
    // name of 255 with its NUL gives limit + 255, and a padding byte still fits.
    while (nameBytes < kBookmarkNameBytesLimit && count < kMaxBookmarks) {
        LinkEntry link;
        const Probe got = walk.header(&link, sizeof link);
        if (got == Probe::HostError) return false;
        if (got == Probe::No) break;
        const char* bookName = nullptr;
        if ((link.flags & kLinkBookName) != 0 && bookNames != nullptr) {
            bookName = bookNames;
            // The list advances for each flagged link, even one that does not qualify, because it
            // holds one name per flagged link in stream order. Otherwise later bookmarks would get
            // the wrong names.
            bookNames += std::strlen(bookNames) + 1;
        }
        if (qualifies(link, kindFlag)) {
            uint8_t* name = names + nameBytes;
            uint32_t n = 0;
            if (bookName != nullptr) {
                while (n < kMaxName && bookName[n] != 0) ++n;
                std::memcpy(name, bookName, n);
            } else {
                n = link.fragmentLength < kMaxName ? link.fragmentLength : kMaxName;
                // The fragment follows the address in the entry and serves as the name when the
                // book gives none.
                if (!walk.payload(sizeof(LinkEntry) + link.addressLength, name, n)) return false;
            }
            name[n] = 0;
            nameBytes += n + 1;
            if (count++ == 0) first = walk.offset();
            last = walk.offset();
        }
        if (!walk.next(linkEntryLength(link))) return false;
    }
    // Names are padded to an even length, but the count keeps the true one: 5 bytes are written as
    // 6 and recorded as 5.
    const uint32_t padded = nameBytes + nameBytes % 2;
    if (nameBytes % 2 != 0) names[nameBytes] = 0;
    if (!writer->append(names, padded)) return false;

    // The targets of the same links, in the same order.
    if (count != 0) {
        uint8_t targets[kMaxBookmarks * 4];
        uint32_t written = 0;
        EntryWalk again(host, linkStream, first);
        for (;;) {
            LinkEntry link;
            // The first pass already read up to last, so running out of entries here is a failure.
            if (again.header(&link, sizeof link) != Probe::Yes) return false;
            if (qualifies(link, kindFlag) && written < count) put32be(targets + 4 * written++, link.target);
            if (again.offset() == last) break;
            if (!again.next(linkEntryLength(link))) return false;
        }
        if (!writer->append(targets, 4 * written)) return false;
    }

    uint8_t counts[4];
    put16be(counts, count);
    put16be(counts + 2, nameBytes);
    return writer->patch(4, counts, sizeof counts);
}

}  // namespace

bool encodeBookmarks(const HostCallbacks* host, FileHandle linkStream, uint32_t globalLinkCount,
                     uint32_t documentLinkCount, const char* bookNames, RecordWriter* writer) {
    // The link counts only decide whether a record is written; its own count covers the links that
    // qualify and may be zero. Each call starts again at the head of bookNames, as each walk
    // starts at the head of the stream.
    if (globalLinkCount != 0 &&
        !writeRecord(host, linkStream, RecordKind::GlobalBookmarks, kLinkGlobalBookmark, bookNames, writer))
        return false;
    if (documentLinkCount != 0 && !writeRecord(host, linkStream, RecordKind::DocumentBookmarks,
                                               kLinkDocumentBookmark, bookNames, writer))
        return false;
    return true;
}

}  // namespace norvo
