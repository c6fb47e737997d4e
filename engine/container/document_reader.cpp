// Reading a finished document; see document_reader.h for the order and the
// checks. One stage per record kind, each given the record's bytes and
// size, each checking every count against the record's size before the
// count indexes anything.

#include "engine/container/document_reader.h"

#include <cstring>

#include "engine/compress/palmdoc_decoder.h"
#include "engine/compress/text_decoder.h"
#include "engine/compress/text_records.h"
#include "engine/core/host_io.h"

namespace norvo {

namespace {

// Piece and group size fix the shape of the text part that readHeader accepts and readText walks:
// groups of one code table followed by up to 8 text records, each decoding to 4096 bytes except
// the last one.
constexpr uint32_t kPieceSize = 4096;
constexpr uint32_t kGroupSize = 8;
constexpr uint32_t kMaxEntries = 256;    // runs, link and object entries per record
constexpr uint32_t kMaxNameData = 4096;  // external-name data per record
// Stops readPalmDoc's scan for bookmarks after this many records, even when more records of the
// right size follow.
constexpr uint32_t kMaxPalmDocBookmarks = 1024;
constexpr uint32_t kPalmDocBookmarkSize = 20;

// The state of one reading: the record list widened to offsets (entry
// recordCount is the file size) and the buffer holding the current record.
struct Reader {
    const HostCallbacks* host;
    // The struct owns offsets, buffer, stage and tables and frees them when it goes out of scope.
    // What is allocated into doc is not freed here; it stays for the caller, or for
    // releaseDocument after a failure.
    FileHandle h;
    Document* doc;
    ReadFailure* failure;
    uint32_t recordCount = 0;
    uint32_t* offsets = nullptr;
    uint8_t* buffer = nullptr;
    uint32_t bufferSize = 0;
    int32_t current = -1;      // the record being read, for failures
    uint8_t* stage = nullptr;  // one decoded piece
    GroupTables* tables = nullptr;

    Reader(const HostCallbacks* host_, FileHandle h_, Document* doc_, ReadFailure* failure_)
        : host(host_), h(h_), doc(doc_), failure(failure_) {}
    ~Reader() {
        release(offsets);
        release(buffer);
        release(stage);
        release(tables);
    }
    void release(void* p) {
        if (p != nullptr) host->free(host->userData, p);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Holds for k below recordCount, because readContainer refuses offsets that go backwards and
    // stores the file size behind the last one. The difference therefore cannot wrap; it is 0 when
    // two entries name the same offset.
    uint32_t sizeOf(uint32_t k) const { return offsets[k + 1] - offsets[k]; }

    // Records a failure at byte offset of the current record (of the file
    // while no record is current). Always returns 0.
    bool fail(uint32_t offset, const char* what, bool hostFailure = false) {
        failure->record = current;
        failure->offset = offset;
        // offsets is read only when a record is current, so a failure before the record list
        // exists must be reported with current at -1. With record 3 at file offset 5000, a failure
        // at byte 18 gives fileOffset 5018.
        failure->fileOffset = current < 0 ? offset : offsets[current] + offset;
        failure->what = what;
        failure->hostFailure = hostFailure;
        return false;
    }

    // A request for 0 bytes is raised to 1, so that a null result can be taken as out of memory
    // even for an empty record or an empty text.
    void* alloc(uint32_t size) { return host->alloc(host->userData, size == 0 ? 1 : size); }

    // Makes record k current and reads it whole into buffer.
    bool load(uint32_t k, const uint8_t** bytes, uint32_t* size) {
        current = static_cast<int32_t>(k);
        const uint32_t n = sizeOf(k);
        // The buffer only grows and is shared by all records, so the pointer handed out by one
        // load is stale after the next; a stage must copy what it keeps. The old buffer is freed
        // before the larger one is requested, and bufferSize drops to 0 if that request fails, so
        // the size stays true to the buffer.
        if (n > bufferSize || buffer == nullptr) {
            if (buffer != nullptr) host->free(host->userData, buffer);
            buffer = static_cast<uint8_t*>(alloc(n));
            bufferSize = buffer == nullptr ? 0 : n;
            if (buffer == nullptr) return fail(0, "out of memory for the record", true);
        }
        if (!seekTo(host, h, static_cast<int32_t>(offsets[k])) || !readExact(host, h, n, buffer))
            return fail(0, "the record could not be read", true);
        *bytes = buffer;
        *size = n;
        return true;
    }
};

uint32_t be16(const uint8_t* r, uint32_t at) { return get16be(r + at); }
uint32_t be32(const uint8_t* r, uint32_t at) { return get32be(r + at); }

// The full position after prev whose low half is low, lying 1..65536
// characters after prev (0..65535 when zeroAllowed).
uint32_t advance(uint32_t prev, uint32_t low, bool zeroAllowed) {
    // The subtraction is taken modulo 65536, which carries into the high half when the low half
    // wraps. From prev 0x1FFF0 with low 0x0010 the delta is 0x20 and the result 0x20010. The sum
    // can still pass 32 bits near the top of the range, which is why callers compare the result
    // with the position before.
    uint32_t delta = (low - prev) & 0xFFFF;
    if (delta == 0 && !zeroAllowed) delta = 0x10000;
    return prev + delta;
}

// rowBytes of a bitmap width: whole bytes, rounded up to even.
uint32_t rowBytesOf(uint32_t width) {
    // A width of 17 needs 3 bytes and gets 4; a width of 16 needs 2 and keeps 2.
    uint32_t rb = (width + 7) / 8;
    return rb + (rb & 1);
}

bool outOfMemory(Reader& r) { return r.fail(0, "out of memory", 1); }

// ---- the container ----

bool readContainer(Reader& r) {
    Document& d = *r.doc;
    const int32_t fileSize = seekEnd(r.host, r.h);
    if (fileSize < 0) return r.fail(0, "the file size could not be read", true);
    if (static_cast<uint32_t>(fileSize) < kDatabaseHeaderSize)
        return r.fail(0, "file shorter than the 78-byte database header");
    if (readDatabaseHeader(r.host, r.h, &d.database) != Probe::Yes)
        return r.fail(0, "the database header could not be read", true);
    const uint32_t n = d.database.recordCount;
    if (n == 0) return r.fail(76, "database without records");
    // The two gap bytes that assembleTextPart puts after the list are not demanded here: a first
    // record may start right at listEnd.
    const uint32_t listEnd = kDatabaseHeaderSize + kRecordEntrySize * n;
    if (listEnd > static_cast<uint32_t>(fileSize))
        return r.fail(76, "record list runs past the end of the file");

    r.offsets = static_cast<uint32_t*>(r.alloc(4 * (n + 1)));
    uint8_t* list = static_cast<uint8_t*>(r.alloc(kRecordEntrySize * n));
    bool ok = r.offsets != nullptr && list != nullptr;
    if (!ok) r.fail(0, "out of memory for the record list", true);
    // There is no seek before this read, so it depends on readDatabaseHeader leaving the file
    // position just behind the header.
    if (ok && !readExact(r.host, r.h, kRecordEntrySize * n, list))
        ok = r.fail(kDatabaseHeaderSize, "the record list could not be read", true);
    // Starting from listEnd and rising with each accepted entry, this keeps the offsets in
    // ascending order. Equal neighbours pass and make an empty record, which the stage for that
    // kind then judges by its size.
    uint32_t previous = listEnd;
    for (uint32_t k = 0; ok && k < n; ++k) {
        const uint32_t at = kDatabaseHeaderSize + kRecordEntrySize * k;
        const uint32_t offset = get32be(list + kRecordEntrySize * k);
        if (offset < listEnd)
            ok = r.fail(at, "record list entry points into the header or the record list");
        else if (offset > static_cast<uint32_t>(fileSize))
            ok = r.fail(at, "record list entry points past the end of the file");
        else if (offset < previous)
            ok = r.fail(at, "record list entry points before the record before it");
        else
            r.offsets[k] = previous = offset;
    }
    // The raw list is local to this function and is freed here on success and failure alike,
    // before the early return; offsets belongs to the Reader.
    if (list != nullptr) r.host->free(r.host->userData, list);
    if (!ok) return false;
    // The entry behind the last record lets sizeOf treat the last record like the others.
    r.offsets[n] = static_cast<uint32_t>(fileSize);
    r.recordCount = n;
    return true;
}

// ---- the text part ----

bool readHeader(Reader& r) {
    Document& d = *r.doc;
    const uint8_t* b;
    uint32_t size;
    if (!r.load(0, &b, &size)) return false;
    if (size != kHeaderRecordSize) return r.fail(0, "document header record is not 64 bytes long");
    decodeHeaderRecord(b, &d.header);
    const HeaderRecord& h = d.header;
    static const uint8_t kFixed[4] = {1, 0, 1, 0};
    if (h.recordSize != kHeaderRecordSize) return r.fail(0, "recordSize is not 64");
    if (h.fixedWord != 1 || std::memcmp(h.fixedBytes, kFixed, 4) != 0)
        return r.fail(2, "fixed fields are not 00 01 01 00 01 00");
    if (std::memcmp(h.formatTag, "ZuTa", 4) != 0) return r.fail(8, "format tag is not ZuTa");
    if (h.textLength == 0) return r.fail(12, "textLength is 0");
    if (h.recordsPerGroup != kGroupSize) return r.fail(16, "recordsPerGroup is not 8");
    // The count covers record 0, the code tables and the pieces. A text of 40000 bytes has 10
    // pieces in 2 groups, so 1 + 2 + 10 = 13 records. Demanding this exact count, and that the
    // database holds that many, is what keeps the record numbers computed in readText inside the
    // list.
    const uint32_t textRecords = textPartRecordCount(h.textLength, kPieceSize, kGroupSize);
    if (textRecords == 0 || textRecords != h.textRecordCount)
        return r.fail(18, "textRecordCount does not fit textLength");
    if (h.textRecordCount > r.recordCount)
        return r.fail(18, "textRecordCount exceeds the records of the database");

    // Each kind's records must lie after the text part and inside the database.
    struct Group {
        uint32_t first, count, at;
    };
    // A bookmark record number of 0 means there is none, since record 0 is the header, so it
    // becomes a group with count 0. Groups with count 0 are skipped because appendRecords stores a
    // running index as first even for kinds without records. Images are the exception: it writes 0
    // there, and the check after the loop holds the document to that.
    const Group groups[] = {
        {h.textFormatFirst, h.textFormatCount, 20},
        {h.linkFirst, h.linkCount, 24},
        {h.objectFirst, h.objectCount, 28},
        {h.pageTableFirst, h.pageTableCount, 38},
        {h.globalBookmarksRecord, h.globalBookmarksRecord != 0 ? 1u : 0u, 42},
        {h.documentBookmarksRecord, h.documentBookmarksRecord != 0 ? 1u : 0u, 44},
        {h.externalNameFirst, h.externalNameCount, 46},
        {h.imageFirst, h.imageCount, 50},
    };
    for (const Group& g : groups)
        if (g.count != 0 && (g.first < h.textRecordCount || g.first + g.count > r.recordCount))
            return r.fail(g.at, "record 0 places a kind of record outside the records after the text");
    if (h.imageCount == 0 && h.imageFirst != 0) return r.fail(50, "imageFirst set without images");
    return true;
}

bool readText(Reader& r) {
    Document& d = *r.doc;
    const uint32_t length = d.header.textLength;
    d.text = static_cast<uint8_t*>(r.alloc(length));
    // Pieces are decoded here and not straight into the text, so that a piece of the wrong length
    // is noticed before anything is copied and cannot run past the end of d.text.
    r.stage = static_cast<uint8_t*>(r.alloc(kMaxPieceBytes));
    r.tables = static_cast<GroupTables*>(r.alloc(sizeof(GroupTables)));
    if (d.text == nullptr || r.stage == nullptr || r.tables == nullptr) return outOfMemory(r);
    d.textLength = length;
    const uint32_t pieces = (length + kPieceSize - 1) / kPieceSize;
    TextDecodeFailure f;
    for (uint32_t j = 0; j < pieces; ++j) {
        // Each full group takes 9 records after record 0. Piece 9 is in group 1, whose code table
        // is record 1 + 9 = 10, and the piece itself is record 10 + 1 + 1 = 12.
        const uint32_t group = j / kGroupSize, k = 1 + (kGroupSize + 1) * group;
        const uint8_t* b;
        uint32_t size;
        // The code table is read once at the first piece of a group and stays in r.tables for the
        // other pieces of that group, so the pieces have to be decoded in order.
        if (j % kGroupSize == 0) {
            if (!r.load(k, &b, &size)) return false;
            if (!readCodeTable(b, size, r.tables, &f)) return r.fail(f.offset, f.what);
            ++d.counts.codeTables;
        }
        if (!r.load(k + 1 + j % kGroupSize, &b, &size)) return false;
        uint32_t n;
        if (!decodeTextRecord(*r.tables, b, size, r.stage, &n, &f)) return r.fail(f.offset, f.what);
        // All pieces but the last must fill 4096 bytes, since each is copied to a multiple of that
        // size. For a text of 40000 bytes, piece 9 must give 40000 - 36864 = 3136.
        const uint32_t expected = length - j * kPieceSize < kPieceSize ? length - j * kPieceSize : kPieceSize;
        if (n != expected) return r.fail(0, "text record decodes to a piece of the wrong length");
        std::memcpy(d.text + j * kPieceSize, r.stage, n);
        // A second byte of 2 marks a compressed record; a record with another value that decoded
        // is counted as stored.
        ++(b[1] == 2 ? d.counts.compressedPieces : d.counts.storedPieces);
    }
    return true;
}

// ---- the records after the text ----

bool readTextFormats(Reader& r) {
    Document& d = *r.doc;
    // Carries the end of one record's last run into the next record, so that the runs of the whole
    // document join without gap or overlap, beginning at 0.
    uint32_t expectedStart = 0;
    for (uint32_t k = 0; k < d.header.textFormatCount; ++k) {
        const uint8_t* b;
        uint32_t size;
        if (!r.load(d.header.textFormatFirst + k, &b, &size)) return false;
        if (size < 10) return r.fail(0, "text-format record shorter than 10 bytes");
        const uint32_t n = be16(b, 4);
        if (n == 0 || n > kMaxEntries) return r.fail(4, "text-format record with 0 or more than 256 runs");
        if (size < 10 + 4 * n) return r.fail(4, "text-format record too short for its runs");
        // The number of extension words sits behind the n run ends and n attribute words, so it
        // can be read only once n has been checked against the size. With n = 3 and m = 1 the
        // record is 10 + 12 + 2 = 24 bytes.
        const uint32_t m = be16(b, 8 + 4 * n);
        if (size != 10 + 4 * n + 2 * m)
            return r.fail(8 + 4 * n, "text-format record size disagrees with its counts");
        // The start is split: its high half is the first word and its low half the fourth. Run
        // ends are stored as low halves alone and get their high half from advance, so a run is 1
        // to 65536 characters long.
        uint32_t pos = (be16(b, 0) << 16) | be16(b, 6);
        if (pos != expectedStart)
            return r.fail(0, "text-format record does not start where the runs before it end");
        uint32_t extensions = 0;
        for (uint32_t i = 0; i < n; ++i) {
            DocumentRun run;
            run.start = pos;
            run.end = advance(pos, be16(b, 8 + 2 * i), false);
            if (run.end < pos || run.end > d.textLength)
                return r.fail(8 + 2 * i, "text-format run ends past the text");
            run.attributes = static_cast<uint16_t>(be16(b, 8 + 2 * n + 2 * i));
            run.extension = 0;
            // Bit 15 of the attributes says the run takes the next extension word. The words are
            // handed out in run order, and the count is checked before each is read and again
            // after the last run, so none is missing or left over.
            if (run.attributes & 0x8000) {
                if (extensions == m)
                    return r.fail(8 + 4 * n,
                                  "text-format record with fewer extension words than runs that need one");
                run.extension = static_cast<uint16_t>(be16(b, 10 + 4 * n + 2 * extensions++));
            }
            if (!d.runs.append(r.host, run)) return outOfMemory(r);
            pos = run.end;
        }
        if (extensions != m)
            return r.fail(8 + 4 * n, "text-format record with more extension words than runs that need one");
        if ((pos >> 16) != be16(b, 2)) return r.fail(2, "text-format highEnd disagrees with its last run");
        expectedStart = pos;
        ++d.counts.textFormats;
    }
    return true;
}

bool appendName(Reader& r, const uint8_t* bytes, uint32_t length, DocumentName* name) {
    Document& d = *r.doc;
    // The name is kept as an offset into the shared byte pool and not as a pointer, so it holds
    // however the pool grows. No 0 byte is added, so a reader of the name must use its length.
    name->offset = d.names.count;
    name->length = length;
    for (uint32_t i = 0; i < length; ++i)
        if (!d.names.append(r.host, bytes[i])) return outOfMemory(r);
    return true;
}

bool readExternalNames(Reader& r) {
    Document& d = *r.doc;
    for (uint32_t k = 0; k < d.header.externalNameCount; ++k) {
        const uint8_t* b;
        uint32_t size;
        if (!r.load(d.header.externalNameFirst + k, &b, &size)) return false;
        if (size < 8 || be16(b, 0) != 8 || be16(b, 2) != 0)
            return r.fail(0, "external-name record does not start with 8, 0");
        const uint32_t count = be16(b, 4), length = be16(b, 6);
        if (length > kMaxNameData || size != 8 + length)
            return r.fail(6, "external-name record size disagrees with its data length");
        uint32_t p = 8;
        for (uint32_t i = 0; i < count; ++i) {
            // Each name is a length byte followed by its characters. The test p >= size comes
            // first so that size - p - 1 cannot wrap. In a record of 12 bytes, a name at byte 8
            // may have at most 3 characters.
            if (p >= size || b[p] > size - p - 1) return r.fail(p, "external name runs past the record");
            DocumentName name;
            if (!appendName(r, b + p + 1, b[p], &name) || !d.externalNames.append(r.host, name))
                return outOfMemory(r);
            p += 1 + b[p];
        }
        if (p != size) return r.fail(p, "external-name record holds bytes after its names");
        ++d.counts.externalNames;
    }
    return true;
}

// 1 when target is a position within the text or an external reference to
// names the document has.
bool validTarget(const Document& d, uint32_t target) {
    // A high byte of 0xFF marks an external reference: the low 10 bits number the document name,
    // the next 14 bits the anchor. 0xFF000802 is document 2 with anchor 2 and needs at least 3
    // names. The anchor may equal the number of names, the document may not. This needs the names
    // and textLength already read, so links and bookmarks come after them.
    if ((target >> 24) != 0xFF) return target <= d.textLength;
    const uint32_t document = target & 0x3FF, anchor = (target >> 10) & 0x3FFF;
    return document < d.externalNames.count && anchor <= d.externalNames.count;
}

bool readLinks(Reader& r) {
    Document& d = *r.doc;
    for (uint32_t k = 0; k < d.header.linkCount; ++k) {
        const uint8_t* b;
        uint32_t size;
        if (!r.load(d.header.linkFirst + k, &b, &size)) return false;
        if (size < 8) return r.fail(0, "link record shorter than 8 bytes");
        const uint32_t n = be16(b, 4);
        if (n == 0 || n > kMaxEntries) return r.fail(4, "link record with 0 or more than 256 entries");
        if (size != 8 + 8 * n) return r.fail(4, "link record size disagrees with its entry count");
        // Behind the n low position halves and one low half for the end lie n length bytes, n zero
        // bytes and n targets of 4 bytes, which adds up to 8 + 8n. With n = 2 the lengths start at
        // 12, the zero bytes at 14 and the targets at 16, and the size is 24.
        const uint32_t lengths = 8 + 2 * n, zeros = lengths + n, targets = zeros + n;
        uint32_t pos = 0, end = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t low = be16(b, 6 + 2 * i), before = pos;
            pos = i == 0 ? (be16(b, 0) << 16) | low : advance(pos, low, false);
            if (pos < before) return r.fail(6 + 2 * i, "link entry position overflows");
            if (b[zeros + i] != 0) return r.fail(zeros + i, "link record zero byte is not 0");
            const uint32_t length = b[lengths + i], target = be32(b, targets + 4 * i);
            end = pos + length;
            // An entry of length 0 only moves the position forward, for gaps too wide for one step
            // of at most 65536. It must have target 0 and yields no link, but its position still
            // counts for the end fields checked below.
            if (length == 0) {
                if (target != 0) return r.fail(lengths + i, "link entry of length 0 that is not a filler");
                continue;
            }
            if (end < pos || end > d.textLength) return r.fail(6 + 2 * i, "link entry ends past the text");
            if (!validTarget(d, target))
                return r.fail(targets + 4 * i, "link target lies outside the text and the external names");
            // A length is one byte, so a longer link comes as several entries that touch and share
            // a target: 600 characters may be 255, 255 and 90. They are joined into one link here,
            // also when they fall into two records, because the last link is looked up in the
            // document and not in the record.
            DocumentLink* last = d.links.count != 0 ? &d.links.data[d.links.count - 1] : nullptr;
            if (last != nullptr && last->end == pos && last->target == target) {
                last->end = end;
            } else if (!d.links.append(r.host, DocumentLink{pos, end, target})) {
                return outOfMemory(r);
            }
        }
        if ((end >> 16) != be16(b, 2) || (end & 0xFFFF) != be16(b, 6 + 2 * n))
            return r.fail(2, "link record end fields disagree with its last entry");
        ++d.counts.links;
    }
    return true;
}

bool readImages(Reader& r) {
    Document& d = *r.doc;
    for (uint32_t k = 0; k < d.header.imageCount; ++k) {
        const uint32_t index = d.header.imageFirst + k;
        const uint8_t* b;
        uint32_t size;
        if (!r.load(index, &b, &size)) return false;
        if (size < 18 || b[0] != 2 || b[1] != 1)
            return r.fail(0, "image record does not start with 02 01 and a bitmap header");
        DocumentImage image;
        image.width = static_cast<uint16_t>(be16(b, 2));
        image.height = static_cast<uint16_t>(be16(b, 4));
        image.rowBytes = static_cast<uint16_t>(be16(b, 6));
        if (image.width == 0 || image.height == 0) return r.fail(2, "image of width or height 0");
        if (image.rowBytes != rowBytesOf(image.width))
            return r.fail(6, "image rowBytes does not fit its width");
        // The bitmap is a 16-byte header and the rows. An image of 160 by 100 has 20 bytes a row,
        // so bitmapSize is 16 + 2000 = 2016 and the record 2018 bytes. With rowBytes already held
        // to the 16-bit width, the product stays well within 32 bits.
        image.bitmapSize = 16 + static_cast<uint32_t>(image.rowBytes) * image.height;
        if (size != 2 + image.bitmapSize) return r.fail(0, "image record size disagrees with its bitmap");
        // Only the place of the bitmap in the file is kept, past the two leading bytes; the pixels
        // are fetched later by readImageBitmap.
        image.bitmapOffset = r.offsets[index] + 2;
        image.record = static_cast<int32_t>(index);
        if (!d.images.append(r.host, image)) return outOfMemory(r);
        ++d.counts.images;
    }
    return true;
}

bool readObjects(Reader& r) {
    Document& d = *r.doc;
    for (uint32_t k = 0; k < d.header.objectCount; ++k) {
        const uint8_t* b;
        uint32_t size;
        if (!r.load(d.header.objectFirst + k, &b, &size)) return false;
        if (size < 6) return r.fail(0, "object record shorter than 6 bytes");
        const uint32_t n = be16(b, 4);
        if (n == 0 || n > kMaxEntries) return r.fail(4, "object record with 0 or more than 256 entries");
        if (size < 6 + 4 * n) return r.fail(4, "object record too short for its entries");
        const uint32_t types = 6 + 2 * n, flags = types + n, words = flags + n;
        // The words and image blocks have no counts of their own, so a first pass over flags and
        // types finds how many there are and where the blocks begin. With 3 entries, one of them
        // an image with the word flag, types start at 12, flags at 15, words at 18 and blocks at
        // 20, and the size is 28. The second pass indexes both areas by the same tests, so it
        // cannot leave them.
        uint32_t wordCount = 0, imageCount = 0;
        for (uint32_t i = 0; i < n; ++i) {
            wordCount += (b[flags + i] & 0x80) != 0;
            imageCount += b[types + i] == 3;
        }
        const uint32_t blocks = words + 2 * wordCount;
        if (size != blocks + 8 * imageCount)
            return r.fail(4, "object record size disagrees with its entries");
        uint32_t pos = 0, word = 0, image = 0;
        for (uint32_t i = 0; i < n; ++i) {
            DocumentObject o{};
            o.type = b[types + i];
            o.flags = b[flags + i];
            const uint32_t low = be16(b, 6 + 2 * i);
            const uint32_t before = pos;
            // Real objects may share a position, so an unchanged low half means no step for them,
            // while for a filler of type 0 it means 65536. To get from 10 to 150000, two fillers
            // lead to 131082 and the object's low half 18928 adds the remaining 18918.
            pos = i == 0 ? (be16(b, 0) << 16) | low : advance(pos, low, o.type != 0);
            if (pos < before) return r.fail(6 + 2 * i, "object position overflows");
            o.position = pos;
            if (o.type != 0 && o.type != 1 && o.type != 3)
                return r.fail(types + i, "object type is not 0, 1 or 3");
            if (o.flags & 0x80) o.word = static_cast<uint16_t>(be16(b, words + 2 * word++));
            if (o.type == 0) {
                if (o.flags != 0) return r.fail(flags + i, "filler object with flags");
                continue;
            }
            if (pos > d.textLength) return r.fail(6 + 2 * i, "object lies past the end of the text");
            if (o.type == 3) {
                // Image blocks follow in the order of the image entries, and each entry's word
                // must repeat the offset computed here, so the block is found by counting and the
                // word only confirms it.
                const uint32_t block = blocks + 8 * image++;
                if (!(o.flags & 0x80) || o.word != block)
                    return r.fail(words, "image entry word is not the offset of its image block");
                if (be16(b, block) != 8) return r.fail(block, "image block does not start with 8");
                o.width = static_cast<uint16_t>(be16(b, block + 2));
                o.height = static_cast<uint16_t>(be16(b, block + 4));
                o.imageNumber = static_cast<uint16_t>(be16(b, block + 6));
                // Image numbers count from 0 in the order of the image records, so readImages must
                // have filled d.images before this stage runs.
                if (o.imageNumber >= d.images.count)
                    return r.fail(block + 6, "image entry names an image the document lacks");
                const DocumentImage& im = d.images.data[o.imageNumber];
                if (im.width != o.width || im.height != o.height)
                    return r.fail(block + 2, "image block size differs from its image record");
            }
            if (!d.objects.append(r.host, o)) return outOfMemory(r);
        }
        if ((pos >> 16) != be16(b, 2))
            return r.fail(2, "object record highLast disagrees with its last entry");
        ++d.counts.objects;
    }
    return true;
}

bool readPageTable(Reader& r) {
    Document& d = *r.doc;
    const HeaderRecord& h = d.header;
    if (h.pageTableCount == 0) {
        if (h.pageCount > 1) {
            // No page-table record exists to blame, so record 0, which holds pageCount, is made
            // current for the failure.
            r.current = 0;
            return r.fail(36, "pageCount above 1 without a page table");
        }
        return true;
    }
    uint32_t firstNumber = 0;
    for (uint32_t k = 0; k < h.pageTableCount; ++k) {
        const uint8_t* b;
        uint32_t size;
        if (!r.load(h.pageTableFirst + k, &b, &size)) return false;
        if (size < 12) return r.fail(0, "page-table record shorter than 12 bytes");
        const uint32_t n = be16(b, 8);
        if (size != 10 + 2 * n) return r.fail(8, "page-table record size disagrees with its word count");
        const uint32_t number = be16(b, 4), lastNumber = be16(b, 6);
        uint32_t pos = (be16(b, 0) << 16) | be16(b, 10);
        // The first record sets where page one starts and its number. Each later one must start at
        // the last page end read and carry on the numbering: if the first number is 1 and 200 page
        // ends are read, the next record must say 201.
        if (k == 0) {
            d.pageStart = pos;
            firstNumber = number;
        } else if (d.pageEnds.count == 0 || pos != d.pageEnds.data[d.pageEnds.count - 1] ||
                   number != firstNumber + d.pageEnds.count) {
            return r.fail(0, "page-table record does not continue the one before it");
        }
        // Word 0 is the low half of the start, so the loop begins at word 1. prevWord always
        // equals the low half of pos, which is what lets a repeated word serve as a signal.
        uint32_t prevWord = be16(b, 10), ends = 0;
        for (uint32_t i = 1; i < n;) {
            const uint32_t w = be16(b, 10 + 2 * i);
            const uint32_t before = pos;
            // A word equal to the one before it announces a step of 65536 or more and is followed
            // by the full position as high and low word. From position 0x00010, the words 0x0010,
            // 0x0003, 0x0200 lead to 0x30200. Shorter steps must use a single word, so each
            // position has one encoding.
            if (w == prevWord) {
                if (n - i < 3) return r.fail(10 + 2 * i, "page-table escape cut short");
                pos = (be16(b, 10 + 2 * (i + 1)) << 16) | be16(b, 10 + 2 * (i + 2));
                if (pos < before || pos - before < 0x10000)
                    return r.fail(10 + 2 * i, "page-table escape for a step below 65536");
                prevWord = be16(b, 10 + 2 * (i + 2));
                i += 3;
            } else {
                // The low half differs from the previous one here, so the step is 1 to 65535 and a
                // page cannot be empty.
                pos = advance(pos, w, false);
                prevWord = w;
                i += 1;
            }
            if (pos < before || pos > d.textLength)
                return r.fail(10 + 2 * i, "page end lies past the end of the text");
            // Only ends are stored: a page starts at the end of the page before it, and the first
            // at pageStart.
            if (!d.pageEnds.append(r.host, pos)) return outOfMemory(r);
            ++ends;
        }
        if (ends == 0 || lastNumber != number + ends - 1)
            return r.fail(6, "page-table page numbers disagree with its words");
        if ((pos >> 16) != be16(b, 2))
            return r.fail(2, "page-table highLast disagrees with its last page end");
        ++d.counts.pageTables;
    }
    // Checked after the last record, since the total is spread over all of them; the failure is
    // laid on record 0, where pageCount stands.
    if (d.pageEnds.count != h.pageCount) {
        r.current = 0;
        return r.fail(36, "pageCount disagrees with the page table");
    }
    return true;
}

bool readBookmarks(Reader& r, uint32_t index, uint8_t global) {
    Document& d = *r.doc;
    const uint8_t* b;
    uint32_t size;
    if (!r.load(index, &b, &size)) return false;
    if (size < 8 || be16(b, 0) != 8 || be16(b, 2) != 0)
        return r.fail(0, "bookmark record does not start with 8, 0");
    const uint32_t count = be16(b, 4), nameBytes = be16(b, 6);
    // The targets start at the next even offset after the names: 5 name bytes end at 13 and 6 end
    // at 14, and both give 14.
    const uint32_t targets = (8 + nameBytes + 1) & ~1u;
    // size < targets is tested first so that the subtraction cannot wrap. Together the tests leave
    // exactly 4 bytes for each of the count names, so the loop can read its targets without
    // further checks.
    if (size < targets || (size - targets) / 4 != count || (size - targets) % 4 != 0)
        return r.fail(4, "bookmark record size disagrees with its counts");
    uint32_t p = 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t zero = p;
        while (zero < 8 + nameBytes && b[zero] != 0) ++zero;
        // The search stops at the end of the name data, so a missing 0 byte, or a count larger
        // than the names present, ends here and does not run on into the targets.
        if (zero == 8 + nameBytes) return r.fail(p, "bookmark name without its 0 byte");
        if (zero - p > 255) return r.fail(p, "bookmark name over 255 characters");
        DocumentBookmark mark;
        mark.target = be32(b, targets + 4 * i);
        mark.global = global;
        if (!validTarget(d, mark.target))
            return r.fail(targets + 4 * i, "bookmark target lies outside the text and the external names");
        if (!appendName(r, b + p, zero - p, &mark.name) || !d.bookmarks.append(r.host, mark))
            return outOfMemory(r);
        p = zero + 1;
    }
    // Covers the padding byte and name data that no bookmark used; both must be 0.
    for (uint32_t q = p; q < targets; ++q)
        if (b[q] != 0) return r.fail(q, "bookmark record has bytes after its names");
    ++d.counts.bookmarks;
    return true;
}

bool readNorvo(Reader& r) {
    Document& d = *r.doc;
    d.kind = NorvoDocument;
    // The order matters: the header gives counts and places, the text gives the textLength that
    // later stages check positions against, external names are needed by links, and images by
    // objects. The first stage to fail ends the reading, with failure already filled in.
    if (!readHeader(r) || !readText(r) || !readTextFormats(r) || !readExternalNames(r) || !readLinks(r) ||
        !readImages(r) || !readObjects(r) || !readPageTable(r))
        return false;
    // Global bookmarks are read first, so they stand before the document's own in d.bookmarks.
    if (d.header.globalBookmarksRecord != 0 && !readBookmarks(r, d.header.globalBookmarksRecord, true))
        return false;
    if (d.header.documentBookmarksRecord != 0 && !readBookmarks(r, d.header.documentBookmarksRecord, 0))
        return false;
    const RecordCounts& c = d.counts;
    const uint32_t used = 1 + c.codeTables + c.compressedPieces + c.storedPieces + c.textFormats +
                          c.externalNames + c.links + c.objects + c.pageTables + c.bookmarks + c.images;
    // Nothing forbids two kinds in record 0 from naming the same record, so the sum may exceed the
    // number of records; the result is then 0 and does not wrap.
    d.counts.other = r.recordCount > used ? r.recordCount - used : 0;
    return true;
}

// ---- PalmDOC ----

bool readPalmDoc(Reader& r) {
    Document& d = *r.doc;
    d.kind = PalmDocBook;
    const uint8_t* b;
    uint32_t size;
    if (!r.load(0, &b, &size)) return false;
    if (size < 12) return r.fail(0, "PalmDOC record 0 shorter than 12 bytes");
    d.palmDocCompression = static_cast<uint16_t>(be16(b, 0));
    if (d.palmDocCompression != 1 && d.palmDocCompression != 2)
        return r.fail(0, "PalmDOC compression is neither 1 (stored) nor 2 (PalmDOC)");
    // Must be below recordCount, not equal to it, because record 0 is not a text record and the
    // text takes records 1 to textRecords.
    const uint32_t textRecords = be16(b, 8);
    if (textRecords >= r.recordCount)
        return r.fail(8, "PalmDOC text record count exceeds the records of the database");

    // Summed in 64 bits so that the limit is tested on the true total. Stored records count with
    // their own size, compressed ones with the most text a record may hold, so this is an upper
    // bound and textLength is set from what was really decoded.
    uint64_t capacity = 0;
    for (uint32_t k = 1; k <= textRecords; ++k)
        capacity += d.palmDocCompression == 1 ? r.sizeOf(k) : kPalmDocRecordText;
    if (capacity > 0x7FFFFFFF) return r.fail(8, "PalmDOC text too long");
    d.text = static_cast<uint8_t*>(r.alloc(static_cast<uint32_t>(capacity)));
    if (d.text == nullptr) return outOfMemory(r);
    uint32_t length = 0;
    for (uint32_t k = 1; k <= textRecords; ++k) {
        if (!r.load(k, &b, &size)) return false;
        if (d.palmDocCompression == 1) {
            std::memcpy(d.text + length, b, size);
            length += size;
        } else {
            uint32_t n, at;
            const char* what;
            if (!decodePalmDocRecord(b, size, d.text + length, &n, &at, &what)) return r.fail(at, what);
            length += n;
        }
        ++d.counts.palmDocText;
    }
    d.textLength = length;

    // Bookmarks: 20-byte records after the text, up to the first of another size.
    const uint32_t last = r.recordCount - textRecords - 1 < kMaxPalmDocBookmarks
                              ? r.recordCount
                              : textRecords + 1 + kMaxPalmDocBookmarks;
    for (uint32_t k = textRecords + 1; k < last && r.sizeOf(k) == kPalmDocBookmarkSize; ++k) {
        if (!r.load(k, &b, &size)) return false;
        // The name is in the first 15 bytes and ends early at a 0 byte; a name that fills them all
        // needs none. The target is the 4 bytes at offset 16.
        uint32_t n = 0;
        while (n < 15 && b[n] != 0) ++n;
        DocumentBookmark mark;
        mark.target = be32(b, 16);
        mark.global = 0;
        if (!appendName(r, b, n, &mark.name) || !d.bookmarks.append(r.host, mark)) return outOfMemory(r);
        ++d.counts.palmDocBookmarks;
    }
    d.counts.other = r.recordCount - 1 - d.counts.palmDocText - d.counts.palmDocBookmarks;
    return true;
}

}  // namespace

bool readDocument(const HostCallbacks* host, FileHandle h, Document* document, ReadFailure* failure) {
    // Clears the document so that releaseDocument works after a failure at any stage. What it held
    // before is overwritten without being freed, so a document in use must be released before it
    // is passed in again.
    std::memset(static_cast<void*>(document), 0, sizeof *document);
    *failure = ReadFailure{-1, 0, 0, "", 0};
    bool ok;
    {
        // The inner scope ends the Reader, and with it the working buffers, before a failed
        // document is released.
        Reader r(host, h, document, failure);
        ok = readContainer(r);
        if (ok) {
            const DatabaseHeader& db = document->database;
            r.current = -1;
            // The type at byte 60 and the creator choose the format; for a PalmDOC book the type
            // alone decides, whatever the creator.
            if (std::memcmp(db.type, "ZuTa", 4) == 0 && std::memcmp(db.creator, "ZuTa", 4) == 0)
                ok = readNorvo(r);
            else if (std::memcmp(db.type, "TEXt", 4) == 0)
                ok = readPalmDoc(r);
            else
                ok = r.fail(60, "neither a Norvo document (ZuTa) nor a PalmDOC e-book (TEXt)");
        }
    }
    // After a failure the text and the arrays are gone, but the database header, record 0 fields
    // and counts read so far remain for a report.
    if (!ok) releaseDocument(host, document);
    return ok;
}

void releaseDocument(const HostCallbacks* host, Document* d) {
    if (d->text != nullptr) host->free(host->userData, d->text);
    // Cleared together with its length so that a second call does not free the text again.
    d->text = nullptr;
    d->textLength = 0;
    d->runs.release(host);
    d->links.release(host);
    d->objects.release(host);
    d->bookmarks.release(host);
    d->externalNames.release(host);
    d->images.release(host);
    d->names.release(host);
    d->pageEnds.release(host);
}

// out must have room for the image's bitmapSize bytes, and h must be the file the document was
// read from, since the offset was recorded then.
bool readImageBitmap(const HostCallbacks* host, FileHandle h, const Document& document, uint32_t index,
                     uint8_t* out, ReadFailure* failure) {
    if (index >= document.images.count) {
        *failure = ReadFailure{-1, 0, 0, "no such image", 0};
        return false;
    }
    // failure is filled in before the read is tried, so it says something meaningful only when the
    // function returns false.
    const DocumentImage& image = document.images.data[index];
    *failure = ReadFailure{image.record, 2, image.bitmapOffset, "the image could not be read", 1};
    return seekTo(host, h, static_cast<int32_t>(image.bitmapOffset)) &&
           readExact(host, h, image.bitmapSize, out);
}

}  // namespace norvo
