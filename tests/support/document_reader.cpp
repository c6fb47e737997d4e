/*
 * Takes a converted document apart and checks it along the way. readDocument parses the container,
 * copies the fields of record 0, has the text decoded, and then confirms that the appended records
 * form consecutive groups before handing them to the record decoders. Those check a record's size
 * before reading fields that depend on it, since be16 and be32 do no bounds checks, and most
 * append to vectors shared by all records of a kind. A non-empty string means failure, and entries
 * decoded before it stay in the vectors. The ReadDocument members at the end answer queries from
 * this data.
 */
#include "tests/support/document_reader.h"

#include <cstring>

namespace norvo::test {

namespace {

std::string at(const char* what, size_t offset) {
    return std::string(what) + " at byte " + std::to_string(offset);
}

// The next full position after prev whose low half is low, given that it
// lies 1..65536 characters after prev (zeroAllowed: 0..65535 instead).
uint32_t advance(uint32_t prev, uint32_t low, bool zeroAllowed) {
    // Unsigned subtraction wraps, so the mask yields the forward distance modulo 65536 even across
    // a 64K boundary: prev 0x1FFF0 with low 0x0010 gives a delta of 0x20 and the result 0x20010.
    uint32_t delta = (low - prev) & 0xFFFF;
    // Equal low halves can mean no step or a full 65536. Runs and links must move forward, while
    // several objects may share a position, so the caller decides.
    if (delta == 0 && !zeroAllowed) delta = 0x10000;
    return prev + delta;
}

}  // namespace

bool DocumentImage::pixel(uint32_t x, uint32_t y) const {
    // Rows follow a 16-byte header, and the leftmost pixel is the high bit of its byte. With
    // rowBytes 4, pixel (10, 2) is in byte 16 + 8 + 1 = 25, shifted right by 5. The bounds test
    // covers the whole bitmap and not the row, so x must stay below width.
    const size_t byte = 16 + static_cast<size_t>(y) * rowBytes + x / 8;
    return byte < bitmap.size() && ((static_cast<uint8_t>(bitmap[byte]) >> (7 - x % 8)) & 1) != 0;
}

// Layout for n runs and m extension words: high halves of the first start and last end, n, n + 1
// low halves, n attribute words, m, then the extension words. With n = 2 and m = 1 the low halves
// are at 6, attributes at 12, m at 16 and the extension at 18, 20 bytes in all.
std::string decodeTextFormatRecord(const std::string& r, uint32_t index, std::vector<FormatRun>* runs) {
    if (r.size() < 10) return "text-format record shorter than 10 bytes";
    const uint32_t n = be16(r, 4);
    if (n == 0 || n > 256) return "text-format record with " + std::to_string(n) + " runs";
    // m sits behind the arrays sized by n, so this minimum has to hold before m can be read.
    if (r.size() < 10 + 4 * n) return "text-format record too short for its runs";
    const uint32_t m = be16(r, 8 + 4 * n);
    if (r.size() != 10 + 4 * n + 2 * m)
        return "text-format record of " + std::to_string(r.size()) + " bytes, its counts give " +
               std::to_string(10 + 4 * n + 2 * m);
    // Just the first start has both halves stored. Each later position is widened from the one
    // before, and a run's end is the next run's start, so runs leave no gaps and none is empty.
    uint32_t pos = (be16(r, 0) << 16) | be16(r, 6);
    uint32_t extensions = 0;
    for (uint32_t i = 0; i < n; ++i) {
        FormatRun run;
        run.record = index;
        run.start = pos;
        run.end = advance(pos, be16(r, 6 + 2 * (i + 1)), false);
        run.attributes = static_cast<uint16_t>(be16(r, 8 + 2 * n + 2 * i));
        // Extension words are packed without holes for unflagged runs, hence the separate counter:
        // attributes 0x8001, 0x0002, 0x8003 give word 0 to the first run and word 1 to the third.
        if (run.attributes & 0x8000) {
            if (extensions >= m) return "text-format record with fewer extension words than flags";
            run.hasExtension = true;
            run.extension = static_cast<uint16_t>(be16(r, 10 + 4 * n + 2 * extensions));
            ++extensions;
        }
        pos = run.end;
        runs->push_back(run);
    }
    if (extensions != m) return "text-format record with more extension words than flags";
    // The low half of the last end was used to compute pos, so the high half is the independent
    // check that the widened steps add up.
    if ((pos >> 16) != be16(r, 2)) return "text-format record whose highEnd disagrees with its runs";
    return "";
}

// Names are stored as a length byte followed by that many characters. "ab" and "c" take 3 + 2
// bytes, so the length field is 5, the record has 13 bytes and p moves 8, 11, 13. A zero length
// byte gives an empty name.
std::string decodeExternalNameRecord(const std::string& r, std::vector<std::string>* names) {
    if (r.size() < 8 || be16(r, 0) != 8 || be16(r, 2) != 0) return "external-name record header";
    const uint32_t count = be16(r, 4), length = be16(r, 6);
    if (length > 4096 || r.size() != 8 + length) return "external-name record length";
    size_t p = 8;
    for (uint32_t k = 0; k < count; ++k) {
        // The length byte must exist before it is read; the second test then makes sure its
        // characters do too, as substr would silently shorten the name.
        if (p >= r.size()) return at("external name beyond the data", p);
        const uint32_t n = static_cast<uint8_t>(r[p]);
        if (p + 1 + n > r.size()) return at("external name beyond the data", p);
        names->push_back(r.substr(p + 1, n));
        p += 1 + n;
    }
    if (p != r.size()) return "external-name record with data after its names";
    return "";
}

std::string decodeLinkRecord(const std::string& r, uint32_t index, std::vector<LinkSpan>* links) {
    if (r.size() < 8) return "link record shorter than 8 bytes";
    const uint32_t n = be16(r, 4);
    if (n == 0 || n > 256) return "link record with " + std::to_string(n) + " entries";
    if (r.size() != 8 + 8 * n)
        return "link record of " + std::to_string(r.size()) + " bytes for " + std::to_string(n) + " entries";
    // The arrays depend on n alone: with n = 2, low starts at 6, the low half of the end at 10,
    // lengths at 12, zero bytes at 14 and targets at 16, which ends at 24 = 8 + 8 * 2.
    const size_t lengths = 8 + 2 * n, zeros = lengths + n, targets = zeros + n;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t low = be16(r, 6 + 2 * i);
        // Starts must strictly increase, so an entry with the same low half as its predecessor
        // lies exactly 65536 further on.
        pos = i == 0 ? (be16(r, 0) << 16) | low : advance(pos, low, false);
        if (r[zeros + i] != 0) return at("link record zero byte", zeros + i);
        LinkSpan s;
        s.record = index;
        s.start = pos;
        s.length = static_cast<uint8_t>(r[lengths + i]);
        s.target = be32(r, targets + 4 * i);
        links->push_back(s);
    }
    // n is at least 1 and each pass pushed an entry, so back() belongs to this record. The sum is
    // split after the addition because it may carry: start 0xFFFF with length 2 ends at 0x10001,
    // stored as 1 and 1.
    const LinkSpan& last = links->back();
    const uint32_t end = last.start + last.length;
    if ((end >> 16) != be16(r, 2) || (end & 0xFFFF) != be16(r, 6 + 2 * n))
        return "link record whose end fields disagree with its last entry";
    return "";
}

// Works in two passes, because the image blocks come after a word array whose size depends on how
// many entries have flag 0x80. The first pass counts words and images to fix the offsets and the
// exact size; the second decodes.
std::string decodeObjectRecord(const std::string& r, uint32_t index, std::vector<ObjectEntry>* objects) {
    if (r.size() < 6) return "object record shorter than 6 bytes";
    const uint32_t n = be16(r, 4);
    if (n == 0 || n > 256) return "object record with " + std::to_string(n) + " entries";
    if (r.size() < 6 + 4 * n) return "object record too short for its entries";
    // For a filler followed by an image with flag 0x80, n is 2: types at 10, flags at 12, the
    // single word at 14, the image block at 16, and 24 bytes in total.
    const size_t types = 6 + 2 * n, flags = types + n, words = flags + n;
    uint32_t wordCount = 0, imageCount = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (static_cast<uint8_t>(r[flags + i]) & 0x80) ++wordCount;
        if (r[types + i] == 3) ++imageCount;
    }
    const size_t blocks = words + 2 * wordCount;
    if (r.size() != blocks + 8 * imageCount)
        return "object record of " + std::to_string(r.size()) + " bytes, its entries give " +
               std::to_string(blocks + 8 * imageCount);
    uint32_t pos = 0, word = 0, image = 0;
    for (uint32_t i = 0; i < n; ++i) {
        ObjectEntry e;
        e.record = index;
        e.type = static_cast<uint8_t>(r[types + i]);
        e.flags = static_cast<uint8_t>(r[flags + i]);
        const uint32_t low = be16(r, 6 + 2 * i);
        // A real object may repeat the previous position. A filler may not, so a filler with an
        // unchanged low half stands for a step of 65536.
        pos = i == 0 ? (be16(r, 0) << 16) | low : advance(pos, low, e.type != 0);
        e.position = pos;
        if (e.type != 0 && e.type != 1 && e.type != 3)
            return "object entry of type " + std::to_string(e.type);
        if (e.flags & 0x80) {
            e.hasWord = true;
            e.word = static_cast<uint16_t>(be16(r, words + 2 * word++));
        }
        if (e.type == 0 && e.flags != 0) return "filler object with flags";
        if (e.type == 3) {
            // Blocks follow the order of the image entries, and each entry's word must repeat the
            // byte offset of its block within the record, 16 in the example above.
            const size_t block = blocks + 8 * image++;
            if (!e.hasWord || e.word != block) return "image entry whose word is not its block's offset";
            if (be16(r, block) != 8) return at("image block not starting with 8", block);
            e.imageWidth = static_cast<uint16_t>(be16(r, block + 2));
            e.imageHeight = static_cast<uint16_t>(be16(r, block + 4));
            e.imageNumber = static_cast<uint16_t>(be16(r, block + 6));
        }
        objects->push_back(e);
    }
    if ((pos >> 16) != be16(r, 2)) return "object record whose highLast disagrees with its last entry";
    return "";
}

// Continues across calls: firstNumber and pageEnds carry the state from one record to the next, so
// records must be passed in order, with first true for the first one.
std::string decodePageTableRecord(const std::string& r, bool first, uint32_t* firstStart,
                                  uint32_t* firstNumber, std::vector<uint32_t>* pageEnds) {
    if (r.size() < 12) return "page-table record shorter than 12 bytes";
    const uint32_t n = be16(r, 8);
    // Together with the 12-byte minimum this makes n at least 1, so the first start's low word at
    // offset 10 exists.
    if (r.size() != 10 + 2 * n)
        return "page-table record of " + std::to_string(r.size()) + " bytes for " + std::to_string(n) +
               " words";
    const uint32_t number = be16(r, 4), lastNumber = be16(r, 6);
    uint32_t pos = (be16(r, 0) << 16) | be16(r, 10);
    if (first) {
        *firstStart = pos;
        *firstNumber = number;
    } else if (pageEnds->empty() || pos != pageEnds->back() || number != *firstNumber + pageEnds->size()) {
        return "page-table record that does not continue the one before it";
    }
    uint32_t prevWord = be16(r, 10);
    size_t ends = 0;
    for (uint32_t i = 1; i < n;) {
        const uint32_t w = be16(r, 10 + 2 * i);
        // A repeated low word is the escape for a step of 65536 or more; the full position follows
        // as two words. From 0x0100, the words 0x0100, 0x0002, 0x0300 lead to 0x20300. Any other
        // word is a step of 1 to 65535.
        if (w == prevWord) {
            if (i + 2 >= n) return "page-table escape cut short";
            const uint32_t full = (be16(r, 10 + 2 * (i + 1)) << 16) | be16(r, 10 + 2 * (i + 2));
            // The order of the tests matters, since full - pos would wrap to a large value if the
            // position went backwards.
            if (full < pos || full - pos < 0x10000) return "page-table escape for a step below 65536";
            pos = full;
            prevWord = be16(r, 10 + 2 * (i + 2));
            i += 3;
        } else {
            pos = advance(pos, w, false);
            prevWord = w;
            i += 1;
        }
        pageEnds->push_back(pos);
        ++ends;
    }
    // Page numbers are inclusive: first number 5 with three ends gives last number 7. A record
    // without a page end is rejected.
    if (ends == 0 || lastNumber != number + ends - 1) return "page-table record whose page numbers disagree";
    if ((pos >> 16) != be16(r, 2)) return "page-table record whose highLast disagrees with its last end";
    return "";
}

std::string decodeBookmarkRecord(const std::string& r, std::vector<DocumentBookmark>* marks,
                                 uint32_t* nameBytes) {
    if (r.size() < 8 || be16(r, 0) != 8 || be16(r, 2) != 0) return "bookmark record header";
    const uint32_t count = be16(r, 4);
    *nameBytes = be16(r, 6);
    // Targets start at an even offset. The name "ab" with its 0 takes 3 bytes, and a header value
    // of 3 or of 4 (pad included) both put the targets at 12.
    const size_t targets = (8 + *nameBytes + 1) & ~size_t{1};
    if (r.size() != targets + 4 * count)
        return "bookmark record of " + std::to_string(r.size()) + " bytes, its header gives " +
               std::to_string(targets + 4 * count);
    size_t p = 8;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t zero = r.find('\0', p);
        // find searches the whole record, so a 0 found among the pad or target bytes has to be
        // refused as a terminator.
        if (zero == std::string::npos || zero >= 8 + *nameBytes) return at("bookmark name without its 0", p);
        if (zero - p > 255) return at("bookmark name over 255 characters", p);
        marks->push_back({r.substr(p, zero - p), be32(r, targets + 4 * k)});
        p = zero + 1;
    }
    // One byte may be left over, since the header may count the pad byte; the loop below then
    // requires it to be 0.
    if (p + 1 < 8 + *nameBytes) return "bookmark name bytes beyond the names";
    for (size_t q = p; q < targets; ++q)
        if (r[q] != 0) return at("bookmark pad byte not 0", q);
    return "";
}

// The fields are filled in before the checks, so after an error the image holds unchecked values.
// The bitmap starts after the first two bytes, which puts width, height and rowBytes at its
// offsets 0, 2 and 4.
std::string decodeImageRecord(const std::string& r, DocumentImage* image) {
    if (r.size() < 18 || static_cast<uint8_t>(r[0]) != 2 || static_cast<uint8_t>(r[1]) != 1)
        return "image record not starting with 02 01";
    image->bitmap = r.substr(2);
    image->width = static_cast<uint16_t>(be16(r, 2));
    image->height = static_cast<uint16_t>(be16(r, 4));
    image->rowBytes = static_cast<uint16_t>(be16(r, 6));
    // Rows are padded to an even number of bytes: width 9 needs 2 bytes, width 17 needs 3 and gets
    // 4.
    uint32_t rb = (image->width + 7u) / 8;
    rb += rb & 1;
    if (image->rowBytes != rb) return "image rowBytes " + std::to_string(image->rowBytes);
    if (image->bitmap.size() != 16 + static_cast<size_t>(rb) * image->height) return "image record length";
    return "";
}

// A record runs from its offset to the next one, the last to the end of the stream: offsets 0 and
// 10 in 25 bytes give records of 10 and 15. Equal offsets give an empty record, and records cut
// before an error are still returned.
std::vector<std::string> splitRecordStream(const std::string& stream, const std::string& index,
                                           std::string* error) {
    std::vector<std::string> records;
    error->clear();
    if (index.size() % 4 != 0) *error = "RecordIndex not a whole number of offsets";
    const size_t n = index.size() / 4;
    for (size_t k = 0; k < n && error->empty(); ++k) {
        uint32_t start, end = static_cast<uint32_t>(stream.size());
        // memcpy reads the offsets in host byte order, unlike be32, and needs no alignment of the
        // string data.
        std::memcpy(&start, index.data() + 4 * k, 4);
        if (k + 1 < n) std::memcpy(&end, index.data() + 4 * (k + 1), 4);
        if (start > end || end > stream.size()) {
            *error = "RecordIndex offsets out of order";
            break;
        }
        records.push_back(stream.substr(start, end - start));
    }
    if (error->empty() && n > 0) {
        uint32_t first;
        std::memcpy(&first, index.data(), 4);
        // Bytes before the first offset would belong to no record, and the loop cannot notice
        // them.
        if (first != 0) *error = "RecordStream starts before its first record";
    }
    return records;
}

ReadDocument readDocument(const std::string& file) {
    ReadDocument d;
    d.db = parseDatabase(file);
    if (!d.db.valid || d.db.records.empty()) {
        d.error = "not a database";
        return d;
    }
    if (d.db.type != "ZuTa" || d.db.creator != "ZuTa") {
        d.error = "type or creator not ZuTa";
        return d;
    }
    // The size check covers the last field read below, reserved2 in bytes 60 to 63.
    const std::string& r0 = d.db.records[0];
    if (r0.size() < 64) {
        d.error = "record 0 shorter than 64 bytes";
        return d;
    }
    DocumentHeader& h = d.header;
    h.recordSize = be16(r0, 0);
    h.fixedWord = be16(r0, 2);
    h.fixedBytes = r0.substr(4, 4);
    h.formatTag = r0.substr(8, 4);
    h.textLength = be32(r0, 12);
    h.recordsPerGroup = be16(r0, 16);
    h.textRecordCount = be16(r0, 18);
    h.textFormatFirst = be16(r0, 20);
    h.textFormatCount = be16(r0, 22);
    h.linkFirst = be16(r0, 24);
    h.linkCount = be16(r0, 26);
    h.objectFirst = be16(r0, 28);
    h.objectCount = be16(r0, 30);
    h.documentDate = be32(r0, 32);
    h.pageCount = be16(r0, 36);
    h.pageTableFirst = be16(r0, 38);
    h.pageTableCount = be16(r0, 40);
    h.globalBookmarksRecord = be16(r0, 42);
    h.documentBookmarksRecord = be16(r0, 44);
    h.externalNameFirst = be16(r0, 46);
    h.externalNameCount = be16(r0, 48);
    h.imageFirst = be16(r0, 50);
    h.imageCount = be16(r0, 52);
    h.softPageBoundaries = be16(r0, 54);
    h.reserved1 = be32(r0, 56);
    h.reserved2 = be32(r0, 60);

    std::string error;
    // Success here also proves that textRecordCount, which counts record 0 itself, does not exceed
    // the record list. It can therefore serve below as the index of the first appended record.
    d.text = decodeDocumentText(file, &error);
    if (!error.empty()) {
        d.error = "text: " + error;
        return d;
    }

    // The groups must tile the records after the text part in kind order.
    const uint32_t total = d.db.recordCount;
    if (total == h.textRecordCount) {
        const uint32_t kinds[] = {h.textFormatFirst,
                                  h.textFormatCount,
                                  h.linkFirst,
                                  h.linkCount,
                                  h.objectFirst,
                                  h.objectCount,
                                  h.pageTableFirst,
                                  h.pageTableCount,
                                  h.globalBookmarksRecord,
                                  h.documentBookmarksRecord,
                                  h.externalNameFirst,
                                  h.externalNameCount,
                                  h.imageFirst,
                                  h.imageCount};
        for (uint32_t v : kinds)
            if (v != 0) d.error = "record-kind fields set without appended records";
        return d;
    }
    // An empty group's first field holds where it would start, or 0 (the
    // one-image document leaves its empty groups at 0).
    uint32_t i = h.textRecordCount;
    // i is the index where the next group must begin. With 3 text records and 2 text-format
    // records, textFormatFirst must be 3 and the next group is expected at 5. i advances after an
    // error too, but the first message is kept.
    auto group = [&](const char* name, uint32_t first, uint32_t count) {
        if (d.error.empty() && first != i && !(count == 0 && first == 0))
            d.error = std::string(name) + " records start at " + std::to_string(first) + ", expected " +
                      std::to_string(i);
        i += count;
    };
    group("text-format", h.textFormatFirst, h.textFormatCount);
    group("external-name", h.externalNameFirst, h.externalNameCount);
    group("link", h.linkFirst, h.linkCount);
    group("object", h.objectFirst, h.objectCount);
    group("page-table", h.pageTableFirst, h.pageTableCount);
    d.hasGlobalBookmarks = h.globalBookmarksRecord != 0;
    // A bookmark group has no count field: a nonzero record number means one record, and 0 means
    // none.
    if (d.hasGlobalBookmarks) group("global bookmark", h.globalBookmarksRecord, 1);
    d.hasDocumentBookmarks = h.documentBookmarksRecord != 0;
    if (d.hasDocumentBookmarks) group("document bookmark", h.documentBookmarksRecord, 1);
    if (h.imageCount != 0)
        group("image", h.imageFirst, h.imageCount);
    else if (h.imageFirst != 0 && d.error.empty())
        d.error = "imageFirst set without images";
    if (d.error.empty() && i != total)
        d.error = std::to_string(total - h.textRecordCount) + " records appended, record 0 accounts for " +
                  std::to_string(i - h.textRecordCount);
    // record() below indexes without a bounds check and relies on the tiling just proved.
    if (!d.error.empty()) return d;

    auto record = [&](uint32_t k) -> const std::string& { return d.db.records[k]; };
    // Keeps the first failure, while the remaining records are still decoded. k is the index
    // within the kind, not in the database.
    auto note = [&](const std::string& e, const char* kind, uint32_t k) {
        if (!e.empty() && d.error.empty())
            d.error = std::string(kind) + " record " + std::to_string(k) + ": " + e;
    };
    for (uint32_t k = 0; k < h.textFormatCount; ++k)
        note(decodeTextFormatRecord(record(h.textFormatFirst + k), k, &d.runs), "text-format", k);
    for (uint32_t k = 0; k < h.externalNameCount; ++k)
        note(decodeExternalNameRecord(record(h.externalNameFirst + k), &d.externalNames), "external-name", k);
    for (uint32_t k = 0; k < h.linkCount; ++k)
        note(decodeLinkRecord(record(h.linkFirst + k), k, &d.links), "link", k);
    for (uint32_t k = 0; k < h.objectCount; ++k)
        note(decodeObjectRecord(record(h.objectFirst + k), k, &d.objects), "object", k);
    for (uint32_t k = 0; k < h.pageTableCount; ++k)
        note(decodePageTableRecord(record(h.pageTableFirst + k), k == 0, &d.firstPageStart,
                                   &d.pageTableFirstNumber, &d.pageEnds),
             "page-table", k);
    if (d.hasGlobalBookmarks)
        note(decodeBookmarkRecord(record(h.globalBookmarksRecord), &d.globalBookmarks,
                                  &d.globalBookmarkNameBytes),
             "global bookmark", 0);
    if (d.hasDocumentBookmarks)
        note(decodeBookmarkRecord(record(h.documentBookmarksRecord), &d.documentBookmarks,
                                  &d.documentBookmarkNameBytes),
             "document bookmark", 0);
    // An image is pushed even if decoding failed, so that its index stays equal to its image
    // number.
    for (uint32_t k = 0; k < h.imageCount; ++k) {
        DocumentImage image;
        note(decodeImageRecord(record(h.imageFirst + k), &image), "image", k);
        d.images.push_back(image);
    }
    if (!d.error.empty()) return d;

    // Everything placed in the text must lie inside it.
    const uint32_t length = static_cast<uint32_t>(d.text.size());
    // Ends are exclusive, so an end equal to the text length is allowed. These checks overwrite
    // each other, which leaves the last mismatch in error.
    for (const FormatRun& r : d.runs)
        if (r.end > length) d.error = "a text-format run ends past the text";
    for (const LinkSpan& s : d.links)
        if (!s.filler() && s.start + s.length > length) d.error = "a link ends past the text";
    for (const ObjectEntry& o : d.objects)
        if (o.type != 0 && o.position > length) d.error = "an object lies past the text";
    for (const ObjectEntry& o : d.objects)
        if (o.type == 3 && o.imageNumber >= d.images.size()) d.error = "an image entry names a missing image";
    if (h.pageTableCount != 0 && d.pageEnds.size() != h.pageCount)
        d.error = "page table holds " + std::to_string(d.pageEnds.size()) + " page ends, record 0 says " +
                  std::to_string(h.pageCount);
    return d;
}

size_t ReadDocument::find(const std::string& s, size_t from) const { return text.find(s, from); }

// substr throws for a start beyond the end, so such positions are answered with "" first; a length
// that is too long is cut at the end of the text.
std::string ReadDocument::textAt(uint32_t position, size_t length) const {
    if (position >= text.size()) return "";
    return text.substr(position, length);
}

const FormatRun* ReadDocument::runAt(uint32_t position) const {
    for (const FormatRun& r : runs)
        if (r.start <= position && position < r.end) return &r;
    return nullptr;
}

const LinkSpan* ReadDocument::linkAt(uint32_t position) const {
    // The end is exclusive, so of two adjacent links the second one owns the shared position.
    for (const LinkSpan& s : links)
        if (!s.filler() && s.start <= position && position < s.start + s.length) return &s;
    return nullptr;
}

const LinkSpan* ReadDocument::linkOver(const std::string& word) const {
    const size_t p = find(word);
    return p == std::string::npos ? nullptr : linkAt(static_cast<uint32_t>(p));
}

std::string ReadDocument::linkTargetText(const std::string& word, size_t length) const {
    const LinkSpan* s = linkOver(word);
    if (s == nullptr || s->external()) return "";
    return textAt(s->target, length);
}

// A link entry stores its length in one byte, so a longer link arrives in pieces of 255. A link of
// 600 characters comes as 255 + 255 + 90.
std::vector<LinkSpan> ReadDocument::mergedLinks() const {
    std::vector<LinkSpan> out;
    for (const LinkSpan& s : links) {
        if (s.filler()) continue;
        // Another piece is joined only while the span so far is a multiple of 255. After 600 the
        // remainder is 90, so an adjacent link with the same target starts a new span. The merged
        // span keeps the first piece's record.
        if (!out.empty() && out.back().target == s.target &&
            out.back().start + out.back().length == s.start && out.back().length % 255 == 0)
            out.back().length += s.length;
        else
            out.push_back(s);
    }
    return out;
}

std::vector<ObjectEntry> ReadDocument::realObjects() const {
    std::vector<ObjectEntry> out;
    for (const ObjectEntry& o : objects)
        if (o.type != 0) out.push_back(o);
    return out;
}

std::vector<std::string> ReadDocument::pages() const {
    if (pageEnds.empty()) return {text};
    std::vector<std::string> out;
    uint32_t start = firstPageStart;
    for (uint32_t end : pageEnds) {
        // An end that runs backwards or past the text gives an empty page instead of dropping it,
        // so indexes still match pageEnds.
        out.push_back(end >= start && end <= text.size() ? text.substr(start, end - start) : std::string());
        start = end;
    }
    return out;
}

}  // namespace norvo::test
