// PalmDOC text records.
//
// A compressed record is a byte code read from its first byte on, while
// input remains and fewer than 4096 bytes are decoded:
//
//   0x00, 0x09..0x7F  the byte itself
//   0x01..0x08        that many following bytes, copied as they are
//   0x80..0xBF        with the next byte d, a back-reference into this
//                     record's output: distance ((c & 0x3F) << 5) | (d >> 3),
//                     length (d & 7) + 3, copied a byte at a time so that an
//                     overlapping copy repeats bytes
//   0xC0..0xFF        a space, then the byte c & 0x7F
//
// A distance beyond the output so far is cut to the output so far; a
// distance of 0 (as written, or cut so at the start of a record) copies
// nothing, since there is no byte to copy. Every count is cut where the
// record or the output ends, so a corrupt record can never reach outside
// the output; input left when the output is full is ignored.
//
// A stored record is the text itself, however long; it is handed out in
// pieces of 4096 bytes.
#include "engine/textinput/doc_reader.h"

#include "engine/core/host_io.h"

namespace norvo {

namespace {

constexpr uint32_t kDocHeaderBytes = 12;  // all of record 0 that is read

// The bytes of one record, read from the source in blocks as needed.
struct RecordInput {
    const HostCallbacks* host;
    FileHandle source;
    uint32_t unread;  // record bytes not yet read from the source
    uint32_t pos;
    uint32_t len;
    bool failed;  // a needed byte could not be read: the record is cut or unreadable
    uint8_t block[kDocTextRecordSize];
};

// The next byte of the record into *c: true, or false at its end or on
// failure.
// A read may bring fewer bytes than asked; only a byte that is needed and
// cannot be had (a failed read, or the file ending inside the record) is a
// failure, so a record whose tail is never reached decodes as if read byte
// by byte.
bool nextByte(RecordInput* in, uint8_t* c) {
    if (in->pos == in->len) {
        if (in->unread == 0 || in->failed) return false;
        const uint32_t want = in->unread < sizeof in->block ? in->unread : sizeof in->block;
        const int32_t got = in->host->read(in->host->userData, in->source, want, in->block);
        if (got <= 0 || static_cast<uint32_t>(got) > want) {
            in->failed = true;
            return false;
        }
        const uint32_t n = static_cast<uint32_t>(got);
        in->unread -= n;
        in->pos = 0;
        in->len = n;
    }
    *c = in->block[in->pos++];
    return true;
}

// Decodes a compressed record; false on failure.
bool decompress(RecordInput* in, uint8_t* out, uint32_t* length) {
    const uint32_t full = kDocTextRecordSize;
    uint32_t o = 0;
    uint8_t c;
    while (o < full && nextByte(in, &c)) {
        if (c >= 0x01 && c <= 0x08) {
            uint8_t b;
            for (uint32_t k = 0; k < c && o < full && nextByte(in, &b); ++k) out[o++] = b;
        } else if (c < 0x80) {
            out[o++] = c;
        } else if (c < 0xC0) {
            uint8_t d;
            if (!nextByte(in, &d)) return false;
            uint32_t distance = (static_cast<uint32_t>(c & 0x3F) << 5) | (d >> 3);
            const uint32_t count = (d & 7u) + 3;
            if (distance > o) distance = o;
            if (distance == 0) continue;
            for (uint32_t k = 0; k < count && o < full; ++k, ++o) out[o] = out[o - distance];
        } else {
            out[o++] = ' ';
            if (o < full) out[o++] = c & 0x7F;
        }
    }
    if (in->failed) return false;
    *length = o;
    return true;
}

}  // namespace

bool openDocReader(const HostCallbacks* host, FileHandle source, DocReader* r) {
    r->host = host;
    r->source = source;
    if (readDatabaseHeader(host, source, &r->header) != Probe::Yes) return false;
    uint32_t offset, size;
    if (locateRecord(host, r->header, source, 0, &offset, &size) != Probe::Yes) return false;
    uint8_t docHeader[kDocHeaderBytes];
    if (size < kDocHeaderBytes || offset > INT32_MAX || !seekTo(host, source, static_cast<int32_t>(offset)) ||
        !readExact(host, source, kDocHeaderBytes, docHeader))
        return false;
    r->compression = static_cast<uint16_t>(get16be(docHeader));
    // Any other value names a scheme this reader does not know; decoding it
    // as one it knows would give garbage.
    if (r->compression != kDocStored && r->compression != kDocCompressed) return false;
    const uint32_t textRecordCountDoc = get16be(docHeader + 8);
    if (textRecordCountDoc >= r->header.recordCount) return false;
    r->nextRecord = 1;
    r->endRecord = textRecordCountDoc + 1;
    r->storedOffset = 0;
    r->storedLeft = 0;
    return true;
}

// The next piece of the stored record under way.
static bool readStoredPiece(DocReader* r, uint8_t* out, uint32_t* length) {
    const uint32_t n = r->storedLeft < kDocTextRecordSize ? r->storedLeft : kDocTextRecordSize;
    if (r->storedOffset > INT32_MAX || !seekTo(r->host, r->source, static_cast<int32_t>(r->storedOffset)) ||
        !readExact(r->host, r->source, n, out))
        return false;
    r->storedOffset += n;
    r->storedLeft -= n;
    *length = n;
    return true;
}

bool readTextRecord(DocReader* r, uint8_t* out, uint32_t* length) {
    if (r->storedLeft > 0) return readStoredPiece(r, out, length);
    uint32_t offset, size;
    if (locateRecord(r->host, r->header, r->source, r->nextRecord, &offset, &size) != Probe::Yes)
        return false;
    ++r->nextRecord;
    if (r->compression == kDocStored) {
        r->storedOffset = offset;
        r->storedLeft = size;
        *length = 0;
        return size == 0 || readStoredPiece(r, out, length);
    }
    if (offset > INT32_MAX || !seekTo(r->host, r->source, static_cast<int32_t>(offset))) return false;
    RecordInput in;
    in.host = r->host;
    in.source = r->source;
    in.unread = size;
    in.pos = 0;
    in.len = 0;
    in.failed = false;
    return decompress(&in, out, length);
}

}  // namespace norvo
