// Damaged documents: each fault is reported once, naming the record and the
// byte of it where the fault lies, with nothing left open or allocated; the
// program prints that one line and exits with status 1. And the decoders on
// their own, on the smallest records the format has.

#include <algorithm>
#include <string>

#include "engine/compress/palmdoc_decoder.h"
#include "engine/compress/text_decoder.h"
#include "tests/viewer/viewer_fixture.h"

namespace norvo::test {
namespace {

// A converted site with every kind of record, made once.
const std::string& siteDocument() {
    static const std::string bytes = [] {
        TempDir dir;
        writeFile(dir / "a.gif", readFile(NORVO_SOURCE_DIR "/fuzz/seeds/gif/im_17_9.gif"));
        writeFile(
            dir / "s.htm",
            "<x-norvo type=\"DOCUMENT\"><a href=\"#n\">N</a></x-norvo><h1>Head</h1><ul><li>item</ul><hr>"
            "<img src=\"a.gif\"><a href=\"norvo:Other#x\">ext</a> <a href=\"p.htm#n\">p</a>"
            " <a href=\"gone.htm\">gone</a>");
        writeFile(dir / "p.htm", "<a name=n>Page two</a>");
        runCommand(std::string(NORVO_CLI) + " -y -U -Idef " + quoted(dir / "s.htm") + " " +
                   quoted(dir / "s.pdb"));
        return readFile(dir / "s.pdb");
    }();
    return bytes;
}

uint32_t recordOffset(const std::string& db, uint32_t k) { return be32(db, 78 + 8 * k); }

void put16(std::string* s, size_t at, uint32_t v) {
    (*s)[at] = static_cast<char>(v >> 8);
    (*s)[at + 1] = static_cast<char>(v);
}
void put32(std::string* s, size_t at, uint32_t v) {
    put16(s, at, v >> 16);
    put16(s, at + 2, v & 0xFFFF);
}

struct Damage {
    const char* name;
    // Changes the document; the record (-1: header or list) and byte expected.
    void (*apply)(std::string* db);
    int32_t record;
    uint32_t offset;
};

// Record k of the site document, where record 0 says it is.
uint32_t kindRecord(const std::string& db, uint32_t field) { return be16(db, recordOffset(db, 0) + field); }

const Damage kDamages[] = {
    {"truncated inside the record list", [](std::string* db) { db->resize(90); }, -1, 76},
    {"record offset past the end",
     [](std::string* db) { put32(db, 78 + 8 * 2, static_cast<uint32_t>(db->size()) + 10); }, -1, 78 + 16},
    {"record offset into the list", [](std::string* db) { put32(db, 78 + 8 * 1, 20); }, -1, 78 + 8},
    {"records out of order", [](std::string* db) { put32(db, 78 + 8 * 3, recordOffset(*db, 2) - 1); }, -1,
     78 + 24},
    {"textLength that the text part does not fit",
     [](std::string* db) { put32(db, recordOffset(*db, 0) + 12, 100000); }, 0, 18},
    {"link records placed outside the database",
     [](std::string* db) { put16(db, recordOffset(*db, 0) + 24, 500); }, 0, 24},
    {"code table with 287 literal/length codes",
     [](std::string* db) {
         (*db)[recordOffset(*db, 1) + 7] = static_cast<char>((*db)[recordOffset(*db, 1) + 7] | 0x1F);
     },
     1, 4},
    {"code table whose lengths are all zero",
     [](std::string* db) {
         for (uint32_t i = recordOffset(*db, 1) + 5; i < recordOffset(*db, 2); ++i) (*db)[i] = 0;
         (*db)[recordOffset(*db, 1) + 7] = 0;
     },
     1, 4},
    {"text record of the wrong type", [](std::string* db) { (*db)[recordOffset(*db, 2) + 1] = 3; }, 2, 1},
    {"text record with a word count the record lacks",
     [](std::string* db) { put16(db, recordOffset(*db, 2) + 2, 1000); }, 2, 2},
    {"text-format record with 300 runs",
     [](std::string* db) { put16(db, recordOffset(*db, kindRecord(*db, 20)) + 4, 300); }, 3, 4},
    {"image record with a wrong rowBytes",
     [](std::string* db) { put16(db, recordOffset(*db, kindRecord(*db, 50)) + 6, 1); }, -2, 6},
    {"page count the page table disagrees with",
     [](std::string* db) { put16(db, recordOffset(*db, 0) + 36, 9); }, 0, 36},
    {"neither a Norvo document nor a PalmDOC", [](std::string* db) { db->replace(60, 4, "BOOK"); }, -1, 60},
};

TEST(DamagedDocument, EachFaultNamesItsRecordAndByteOnce) {
    ASSERT_EQ(readDocument(siteDocument()).error, "");
    TempDir dir;
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        std::string db = siteDocument();
        damage.apply(&db);
        const int32_t record =
            damage.record == -2 ? static_cast<int32_t>(kindRecord(siteDocument(), 50)) : damage.record;
        {
            EngineRead read(db);
            EXPECT_EQ(read.ok, 0);
            EXPECT_EQ(read.failure.record, record) << read.failure.what;
            EXPECT_EQ(read.failure.offset, damage.offset) << read.failure.what;
            EXPECT_EQ(read.failure.hostFailure, 0);
            EXPECT_EQ(read.host.liveBlocks(), 0);
        }
        writeFile(dir / "bad.pdb", db);
        for (const char* mode : {"", "--text", "--info"}) {
            const Command c =
                runCommand(std::string(NORVO_VIEW) + " " + mode + " " + quoted(dir / "bad.pdb"));
            EXPECT_EQ(c.status, 1) << mode;
            EXPECT_EQ(c.out, "");
            const std::string where =
                record >= 0 ? "record " + std::to_string(record) + ", byte " + std::to_string(damage.offset)
                : damage.offset >= 78 ? "record list entry " + std::to_string((damage.offset - 78) / 8)
                                      : "database header, byte " + std::to_string(damage.offset);
            EXPECT_EQ(c.err.rfind("norvoview: " + dir / "bad.pdb" + ": " + where, 0), 0u) << c.err;
            EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "bad.html"));
    }
}

TEST(DamagedDocument, EveryTruncationAndEveryFlippedByteIsHandled) {
    const std::string& good = siteDocument();
    // Cut anywhere: never read past the end, never a leak. A cut inside the
    // last record (the image) is a record of the wrong size.
    for (size_t n = 0; n < good.size(); n += 7) {
        EngineRead read(good.substr(0, n));
        EXPECT_EQ(read.ok, 0) << n;
        EXPECT_EQ(read.host.liveBlocks(), 0) << n;
    }
    // Any single byte changed either still reads or is reported; the record
    // list and record 0 have no byte that can change without notice but the
    // name, attributes, dates and the fields nothing depends on.
    for (size_t at = 0; at < good.size(); ++at) {
        std::string db = good;
        db[at] = static_cast<char>(db[at] ^ 0x41);
        EngineRead read(db);
        if (!read.ok) {
            EXPECT_NE(read.failure.what, nullptr);
            EXPECT_EQ(read.host.liveBlocks(), 0) << at;
        }
        EXPECT_EQ(read.host.openHandles(), 0) << at;
    }
}

TEST(DamagedDocument, PalmDocFaultsNameTheirRecord) {
    const std::string book = readFile(NORVO_SOURCE_DIR "/fuzz/seeds/palmdoc/compressed.pdb");
    ASSERT_FALSE(book.empty());
    {
        std::string db = book;
        put16(&db, recordOffset(db, 0) + 8, 200);  // more text records than the database has
        EngineRead read(db);
        EXPECT_EQ(read.ok, 0);
        EXPECT_EQ(read.failure.record, 0);
        EXPECT_EQ(read.failure.offset, 8u);
    }
    {
        std::string db = book;
        put16(&db, recordOffset(db, 0), 17480);  // a compression this reader does not know
        EngineRead read(db);
        EXPECT_EQ(read.ok, 0);
        EXPECT_EQ(read.failure.record, 0);
        EXPECT_EQ(read.failure.offset, 0u);
    }
}

TEST(TextDecoder, TheOneLineFeedDocumentDecodes) {
    // The code table and text record of a text that is a single LF.
    const uint8_t table[] = {0x04, 0x01, 0x00, 0x03, 0x00, 0x24, 0x38, 0x20,
                             0x00, 0x00, 0x00, 0x00, 0x0C, 0x1F, 0xFD, 0xD2};
    const uint8_t piece[] = {0x04, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02};
    GroupTables tables;
    TextDecodeFailure f{};
    ASSERT_TRUE(readCodeTable(table, sizeof table, &tables, &f)) << f.what;
    uint8_t out[kMaxPieceBytes];
    uint32_t n = 0;
    ASSERT_TRUE(decodeTextRecord(tables, piece, sizeof piece, out, &n, &f)) << f.what;
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(out[0], '\n');

    struct Case {
        const char* name;
        uint8_t byte;  // index into the piece
        uint8_t value;
        uint32_t offset;
    };
    const Case cases[] = {
        {"a bit after the end-of-block code", 7, 0x06, 4},  // the stray bit 2
        {"the end-of-block code missing", 7, 0x00, 8},      // 32 LFs, then the record ends
        {"header size other than 4", 0, 0x05, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bad[sizeof piece];
        std::memcpy(bad, piece, sizeof piece);
        bad[c.byte] = c.value;
        EXPECT_FALSE(decodeTextRecord(tables, bad, sizeof bad, out, &n, &f));
        EXPECT_EQ(f.offset, c.offset) << f.what;
    }
    // A code table whose code-length code is over-subscribed: 19 codes of length 1.
    uint32_t words[3] = {15u << 10, 0, 0};  // HLIT 257, HDIST 1, HCLEN 19
    for (int i = 0; i < 19; ++i) words[(14 + 3 * i) / 32] |= 1u << ((14 + 3 * i) % 32);
    uint8_t over[4 + 12] = {4, 1, 0, 3};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) over[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
    EXPECT_FALSE(readCodeTable(over, sizeof over, &tables, &f));
    EXPECT_STREQ(f.what, "code-length code is not a complete prefix code");
}

TEST(PalmDocDecoder, ReferencesMustReachIntoTheRecord) {
    uint8_t out[kPalmDocRecordText];
    uint32_t n = 0, at = 0;
    const char* what = nullptr;
    const uint8_t spaced[] = {'a', 0xC1, 0x02, 'x', 'y'};
    ASSERT_TRUE(decodePalmDocRecord(spaced, sizeof spaced, out, &n, &at, &what));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "a Axy");
    const uint8_t repeat[] = {'a', 'b', 0x80, 0x10};  // distance 2, length 3
    ASSERT_TRUE(decodePalmDocRecord(repeat, sizeof repeat, out, &n, &at, &what));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "ababa");
    const uint8_t before[] = {'a', 0x80, 0x18};  // distance 3 with one byte out
    EXPECT_FALSE(decodePalmDocRecord(before, sizeof before, out, &n, &at, &what));
    EXPECT_EQ(at, 1u);
    const uint8_t cut[] = {'a', 'b', 0x80};
    EXPECT_FALSE(decodePalmDocRecord(cut, sizeof cut, out, &n, &at, &what));
    EXPECT_EQ(at, 2u);
}

}  // namespace
}  // namespace norvo::test
