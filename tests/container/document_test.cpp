/*
 * Builds a small destination file and a stream of extra records, runs appendRecords on them and
 * reads back the record list and record 0. The counts in the job say how many records of each kind
 * the stream holds, in a fixed order, and the offsets say where each begins. Append keeps the host
 * and the job together, so a test fills in the job, calls run and then inspects the file.
 */
#include "engine/container/document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/container/header_record.h"
#include "engine/container/palm_database.h"
#include "tests/support/documents.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::be16;
using test::be32;

// A destination as the text part leaves it: a header, a list with room for
// the appended records, and record 0 claiming a text part of h records.
std::string destinationWithTextPart(uint16_t h, uint32_t extra) {
    DatabaseHeader header;
    makeDatabaseHeader("doc", static_cast<uint16_t>(h + extra), 0, &header);
    uint8_t raw[kDatabaseHeaderSize];
    encodeDatabaseHeader(header, raw);
    std::string f(reinterpret_cast<char*>(raw), sizeof raw);
    // Record 0 starts after the header, the full list and two more bytes. The list is sized for
    // the appended records too, so appending never has to move the text.
    const uint32_t recordZero = kDatabaseHeaderSize + kRecordEntrySize * (h + extra) + 2;
    uint8_t entry[kRecordEntrySize];
    for (uint32_t k = 0; k < 2; ++k) {  // record 0 and the one after it
        encodeRecordEntry(recordZero + 64 * k, k, entry);
        f.append(reinterpret_cast<char*>(entry), sizeof entry);
    }
    // Only two list entries were written; this zeroes the others and the two bytes after the list.
    f.resize(recordZero, '\0');
    HeaderRecord r;
    initHeaderRecord(1, 8, h, &r);
    uint8_t rec[kHeaderRecordSize];
    encodeHeaderRecord(r, rec);
    f.append(reinterpret_cast<char*>(rec), sizeof rec);
    f.append(8, 'T');  // stands for the text records
    return f;
}

// The job starts zeroed, so a test sets only the kinds it needs, and their total must agree with
// the offsets passed to run.
struct Append {
    test::TestHost host;
    InputJob job = {};
    StepResult run(uint16_t h, const std::string& stream, const std::vector<uint32_t>& offsets) {
        host.setFile("dst", destinationWithTextPart(h, static_cast<uint32_t>(offsets.size())));
        std::string index(4 * offsets.size(), '\0');
        std::memcpy(&index[0], offsets.data(), index.size());  // host byte order
        host.setFile("rs", stream);
        host.setFile("ri", index);
        const HostCallbacks* cb = host.callbacks();
        FileHandle d = cb->open(cb->userData, "dst", 2), rs = cb->open(cb->userData, "rs", 0),
                   ri = cb->open(cb->userData, "ri", 0);
        const StepResult r = appendRecords(cb, rs, ri, d, static_cast<uint32_t>(offsets.size()), job);
        // The handles are closed on failure as well, before the block count is checked.
        for (FileHandle x : {d, rs, ri}) cb->close(cb->userData, x);
        EXPECT_EQ(host.liveBlocks(), 0);
        return r;
    }
    std::string recordZero() const {
        const std::string f = host.file("dst");
        // The first list entry, at byte 78 after the header, holds the offset of record 0.
        return f.substr(be32(f, 78), 64);
    }
};

TEST(AppendRecords, ListsEveryRecordAndPlacesEachKindInOrder) {
    Append a;
    a.job.textFormatCount = 2;
    a.job.linkCount = 1;
    a.job.pageCount = 0x12345;  // only the low 16 bits are kept
    a.job.pageTableCount = 1;
    a.job.hasDocumentBookmarks = 1;
    a.job.imageCount = 1;
    // Two text formats and one each of links, page table, bookmarks and image make the six
    // offsets.
    ASSERT_EQ(a.run(3, "aaaabbbbbcdddddde", {0, 4, 9, 10, 11, 16}), StepResult::Done);
    const std::string f = a.host.file("dst");
    // The stream is 17 bytes long and must end the file, so it starts at 224 here and its second
    // record at 224 + 4 = 228.
    const uint32_t base = static_cast<uint32_t>(f.size()) - 17;
    EXPECT_EQ(f.substr(base), "aaaabbbbbcdddddde");
    const uint32_t offsets[] = {0, 4, 9, 10, 11, 16};
    for (uint32_t j = 0; j < 6; ++j) {
        const uint32_t at = 78 + 8 * (3 + j);
        EXPECT_EQ(be32(f, at), base + offsets[j]) << j;
        // The explicit length of 1 is needed, as the literal alone would give an empty string.
        EXPECT_EQ(f.substr(at + 4, 4),
                  std::string("\0", 1) + static_cast<char>(3 + j) + std::string(2, '\0'));
    }
    const std::string r0 = a.recordZero();
    struct Field {
        int at;
        uint32_t value;
    } fields[] = {
        {20, 3},      {22, 2},  // text-format records 3, 4
        {46, 5},      {48, 0},  // no external names: first is the next kind's
        {24, 5},      {26, 1},  // link record 5
        {28, 6},      {30, 0},  // no objects
        {38, 6},      {40, 1},  // page table record 6
        {36, 0x2345},           // page count
        {42, 0},      {44, 7},  // document bookmarks record 7
        {50, 8},      {52, 1},  // image record 8
    };
    for (const Field& x : fields) EXPECT_EQ(be16(r0, x.at), x.value) << x.at;
}

TEST(AppendRecords, RecordIndexesStayBelow32768AndFlagsAreZeroOrOne) {
    {
        Append a;
        a.job.hasDocumentBookmarks = 1;
        // The appended record gets index 32766, the highest accepted; one more text record in
        // front of it makes the next case fail.
        EXPECT_EQ(a.run(32766, "bookmarks", {0}), StepResult::Done);
        EXPECT_EQ(be16(a.recordZero(), 44), 32766u);
        EXPECT_EQ(be16(a.recordZero(), 50), 0u);  // no image: imageFirst 0
    }
    {
        Append a;
        a.job.hasDocumentBookmarks = 1;
        EXPECT_EQ(a.run(32767, "bookmarks", {0}), StepResult::Failed);
    }
    {
        Append a;
        a.job.hasGlobalBookmarks = 2;
        EXPECT_EQ(a.run(3, "bookmarks", {0}), StepResult::Failed);
    }
}

}  // namespace
}  // namespace norvo
