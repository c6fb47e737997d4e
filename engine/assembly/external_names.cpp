#include "engine/assembly/external_names.h"

#include <cstring>

#include "engine/assembly/entry_walk.h"
#include "engine/core/host_io.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxData = 4096;
constexpr uint32_t kMaxName = 255;
constexpr uint32_t kPrefixLength = 6;  // "norvo:"
constexpr uint32_t kRecordHeader = 8;

struct Names {
    uint8_t data[kMaxData];
    uint32_t dataLength = 0;
    uint32_t inRecord = 0;                  // names in the accumulator
    uint32_t total = 0;                     // names so far, written ones included
    uint32_t firstRecord = 0, records = 0;  // the records already written
};

bool writeRecord(Names* n, RecordWriter* writer) {
    uint8_t header[kRecordHeader];
    put16be(header, 8);
    put16be(header + 2, 0);
    put16be(header + 4, n->inRecord);
    put16be(header + 6, n->dataLength);
    if (n->records == 0) n->firstRecord = writer->end();
    if (!writer->begin(RecordKind::ExternalName) || !writer->append(header, sizeof header) ||
        !writer->append(n->data, n->dataLength))
        return false;
    ++n->records;
    n->dataLength = n->inRecord = 0;
    return true;
}

// Appends a name, which becomes name number n->total. False when a record
// write fails.
bool addName(Names* n, const char* name, uint32_t length, RecordWriter* writer) {
    if (n->dataLength + length + 1 > kMaxData && !writeRecord(n, writer)) return false;
    n->data[n->dataLength] = static_cast<uint8_t>(length);
    std::memcpy(n->data + n->dataLength + 1, name, length);
    n->dataLength += length + 1;
    ++n->inRecord;
    ++n->total;
    return true;
}

// Looks for name among the count names of data, numbering them on from
// *number: true when one is equal, *number then being its number; false
// with *number advanced past the names looked at.
bool findIn(const uint8_t* data, uint32_t dataLength, uint32_t count, const char* name, uint32_t length,
            uint32_t* number) {
    uint32_t p = 0;
    for (uint32_t k = 0; k < count && p < dataLength; ++k) {
        const uint32_t n = data[p];
        ++*number;
        if (n == length && p + 1 + n <= dataLength && std::memcmp(data + p + 1, name, n) == 0) return true;
        p += 1 + n;
    }
    return false;
}

// Looks for an existing name equal to name: Yes with its number in
// *number, No when there is none, HostError when a written record cannot
// be read back.
Probe findName(Names* n, const char* name, uint32_t length, RecordWriter* writer, uint32_t* number) {
    *number = 0;
    uint32_t offset = n->firstRecord;
    for (uint32_t r = 0; r < n->records; ++r) {
        uint8_t header[kRecordHeader];
        uint8_t data[kMaxData];
        if (!writer->readBack(offset, header, sizeof header)) return Probe::HostError;
        const uint32_t count = get16be(header + 4), dataLength = get16be(header + 6);
        if (dataLength > kMaxData) return Probe::No;
        if (!writer->readBack(offset + kRecordHeader, data, dataLength)) return Probe::HostError;
        if (findIn(data, dataLength, count, name, length, number)) return Probe::Yes;
        offset += kRecordHeader + dataLength;
    }
    return findIn(n->data, n->dataLength, n->inRecord, name, length, number) ? Probe::Yes : Probe::No;
}

// Resolves one link into external document documentIndex.
bool resolveLink(const HostCallbacks* host, FileHandle linkStream, uint32_t offset, LinkEntry* link,
                 uint32_t documentIndex, Names* names, RecordWriter* writer) {
    uint32_t anchor = 0;
    if (link->fragmentLength != 0) {
        char fragment[kAddressCapacity];
        if (!readLinkFragment(host, linkStream, offset, *link, fragment)) return false;
        const uint32_t length = link->fragmentLength < kMaxName ? link->fragmentLength : kMaxName;
        const Probe found = findName(names, fragment, length, writer, &anchor);
        if (found == Probe::HostError) return false;
        if (found == Probe::No) {
            if (!addName(names, fragment, length, writer)) return false;
            anchor = names->total;
        }
    }
    link->target = externalReference(documentIndex, anchor);
    link->flags |= kLinkResolved;
    return rewriteLinkEntry(host, linkStream, offset, *link);
}

}  // namespace

bool encodeExternalNames(const HostCallbacks* host, FileHandle pageStream, FileHandle linkStream,
                         RecordWriter* writer) {
    Names names;
    char address[kAddressCapacity];

    // The documents' names: each address without its scheme.
    uint32_t documents = 0;
    for (int32_t at = 0; at != kNoOffset && documents < kMaxExternalDocuments;) {
        PageEntry page;
        if (!readPageEntry(host, pageStream, static_cast<uint32_t>(at), &page)) return false;
        if (page.textStart == kPageExternalDocument) {
            if (!readPageAddress(host, pageStream, static_cast<uint32_t>(at), page, address)) return false;
            const uint32_t length =
                page.addressLength > kPrefixLength ? page.addressLength - kPrefixLength : 0;
            if (!addName(&names, address + kPrefixLength, length < kMaxName ? length : kMaxName, writer))
                return false;
            ++documents;
        }
        if (!leadsForward(at, page.next)) return false;
        at = page.next;
    }

    // The links into them, in page-list order, each page's in link order.
    uint32_t documentIndex = 0;
    for (int32_t at = 0; at != kNoOffset && documentIndex < documents && names.total < kExternalNameLimit;) {
        PageEntry page;
        if (!readPageEntry(host, pageStream, static_cast<uint32_t>(at), &page)) return false;
        if (page.textStart == kPageExternalDocument) {
            int32_t link = page.firstInbound;
            for (uint32_t k = 0;
                 k < page.inboundCount && link != kNoOffset && names.total < kExternalNameLimit; ++k) {
                LinkEntry entry;
                if (!readLinkEntry(host, linkStream, static_cast<uint32_t>(link), &entry) ||
                    !resolveLink(host, linkStream, static_cast<uint32_t>(link), &entry, documentIndex, &names,
                                 writer))
                    return false;
                if (!leadsForward(link, entry.nextInbound)) return false;
                link = entry.nextInbound;
            }
            ++documentIndex;
        }
        if (!leadsForward(at, page.next)) return false;
        at = page.next;
    }

    return names.inRecord == 0 || writeRecord(&names, writer);
}

}  // namespace norvo
