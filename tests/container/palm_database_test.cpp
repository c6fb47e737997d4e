/*
 * Holds the Palm database container to exact bytes and numbers: date arithmetic, the 78-byte
 * database header, the 8-byte record entries and the header record. The encoder tests compare raw
 * bytes at fixed offsets, and where they also decode, the decoder runs on the encoder's own
 * output. The locateRecord tests assemble a whole file with those encoders, let a TestHost serve
 * it and read it back through the host's callbacks. There readDatabaseHeader has to come first,
 * since locateRecord works from the header it fills.
 */
#include "engine/container/palm_database.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/container/header_record.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

// The fixed rows can be counted by hand: 1 March 1904 is day 31 + 29 = 60, 1 March 1905 is day 366
// + 59, and 2000 lies 96 years on, 24 cycles of 1461 days. Neither 1900 nor 2100 falls between
// these dates, so the fourth-year rule needs no exception.
TEST(PalmDate, CountsSecondsSince1904WithEveryFourthYearLeap) {
    struct Case {
        int y, mo, d, h, mi, s;
        uint32_t expected;
    } cases[] = {
        {1904, 1, 1, 0, 0, 0, 0},
        {1904, 3, 1, 0, 0, 0, 60u * 86400u},
        {1905, 3, 1, 0, 0, 0, (366u + 59u) * 86400u},
        {2000, 1, 1, 0, 0, 0, 1461u * 24u * 86400u},
        {2026, 12, 22, 3, 4, 5, 0},  // checked against the C library below
    };
    for (const Case& c : cases) {
        uint32_t expected = c.expected;
        if (c.y == 2026) {
            // Days from 1904-01-01 by a civil-calendar count (valid 1901..2099).
            auto daysFromCivil = [](int y, int m, int d) {
                // The year is taken to start in March, so that a leap day falls at its end: 1
                // January 1904 counts as day 306 of 1903.
                y -= m <= 2;
                const int era = y / 400, yoe = y - era * 400;
                const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
                return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
            };
            const uint32_t days =
                static_cast<uint32_t>(daysFromCivil(2026, 12, 22) - daysFromCivil(1904, 1, 1));
            // 44916 days and 11045 seconds make 3880753445, which is above the largest signed
            // 32-bit value, hence the unsigned arithmetic.
            expected = days * 86400u + 3 * 3600 + 4 * 60 + 5;
        }
        EXPECT_EQ(palmDate(c.y, c.mo, c.d, c.h, c.mi, c.s), expected) << c.y << "-" << c.mo << "-" << c.d;
        EXPECT_EQ(palmDate(LocalTime{c.y, c.mo, c.d, c.h, c.mi, c.s}), expected);
    }
}

TEST(DatabaseHeader, WritesTitleVersionTypeAndCount) {
    DatabaseHeader h;
    makeDatabaseHeader("A title that is much longer than thirty-one bytes", 3, 0x0A0B0C0D, &h);
    uint8_t raw[kDatabaseHeaderSize];
    encodeDatabaseHeader(h, raw);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 31), "A title that is much longer tha");
    EXPECT_EQ(raw[31], 0);
    EXPECT_EQ(raw[34], 0x01);
    EXPECT_EQ(raw[35], 0x00);
    const uint8_t date[8] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0A, 0x0B, 0x0C, 0x0D};  // created, modified
    EXPECT_EQ(std::memcmp(raw + 36, date, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 60), 8), "ZuTaZuTa");
    EXPECT_EQ(raw[76], 0);
    EXPECT_EQ(raw[77], 3);
    // raw starts uninitialised, so these zeros have to come from the encoder.
    for (int i : {32, 33, 44, 45, 46, 47, 48, 52, 56, 68, 72}) EXPECT_EQ(raw[i], 0) << i;

    // h and raw are reused on purpose: bytes of the long title left behind by either step would
    // show in the 32 bytes checked below.
    makeDatabaseHeader("", 1, 0x0A0B0C0D, &h);
    encodeDatabaseHeader(h, raw);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(raw[i], 0);

    DatabaseHeader back;
    decodeDatabaseHeader(raw, &back);
    EXPECT_EQ(back.recordCount, 1);
    EXPECT_EQ(back.version, 0x0100);
    EXPECT_EQ(back.creationDate, 0x0A0B0C0Du);
}

// The offset is stored most significant byte first, but the three id bytes at the end run the
// other way: 256 becomes 00 01 00. The byte between them stays 0.
TEST(RecordEntry, UniqueIdIsRecordNumberLeastSignificantByteFirst) {
    uint8_t e[8];
    encodeRecordEntry(0x01020304, 256, e);
    const uint8_t expected[8] = {1, 2, 3, 4, 0, 0x00, 0x01, 0x00};
    EXPECT_EQ(std::memcmp(e, expected, 8), 0);
    encodeRecordEntry(104, 1, e);
    EXPECT_EQ(e[5], 1);
    EXPECT_EQ(e[6], 0);
}

// A database of three records of sizes 5, 0 and 7.
static std::string threeRecordDatabase() {
    DatabaseHeader h;
    makeDatabaseHeader("t", 3, 0, &h);
    uint8_t raw[kDatabaseHeaderSize];
    encodeDatabaseHeader(h, raw);
    std::string file(reinterpret_cast<char*>(raw), sizeof raw);
    // Header, three 8-byte entries and two zero bytes of padding: the first record starts at 78 +
    // 24 + 2 = 104.
    const uint32_t start = 78 + 3 * 8 + 2;
    // Record 1 is empty, so it shares its start, 109, with record 2.
    const uint32_t offsets[3] = {start, start + 5, start + 5};
    for (uint32_t k = 0; k < 3; ++k) {
        uint8_t e[8];
        encodeRecordEntry(offsets[k], k, e);
        file.append(reinterpret_cast<char*>(e), 8);
    }
    file.append(2, '\0');
    file += "hello";
    file += "1234567";
    return file;
}

TEST(LocateRecord, MeasuresToTheNextEntryAndTheLastToTheFileEnd) {
    test::TestHost host;
    host.setFile("db", threeRecordDatabase());
    FileHandle f = host.callbacks()->open(host.callbacks()->userData, "db", 0);
    ASSERT_NE(f, nullptr);
    const HostCallbacks* cb = host.callbacks();
    DatabaseHeader h;
    ASSERT_EQ(readDatabaseHeader(cb, f, &h), Probe::Yes);
    EXPECT_EQ(h.recordCount, 3);
    uint32_t offset = 0, size = 0;
    ASSERT_EQ(locateRecord(cb, h, f, 0, &offset, &size), Probe::Yes);
    EXPECT_EQ(offset, 104u);
    EXPECT_EQ(size, 5u);
    ASSERT_EQ(locateRecord(cb, h, f, 1, &offset, &size), Probe::Yes);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(locateRecord(cb, h, f, 2, &offset, &size), Probe::Yes);
    EXPECT_EQ(offset, 109u);
    EXPECT_EQ(size, 7u);

    // Index 3 equals the record count, so the header alone is enough to refuse it. The unchanged
    // read counter proves that the list was not consulted.
    const int readsBefore = host.readCalls;
    EXPECT_EQ(locateRecord(cb, h, f, 3, &offset, &size), Probe::No);
    EXPECT_EQ(host.readCalls, readsBefore);

    // An entry pointing below its predecessor's offset is refused.
    h.recordCount = 2;
    std::string bad = threeRecordDatabase();
    // Byte 89 is the low byte of entry 1's offset, 109 (0x6D). Clearing it leaves offset 0, below
    // record 0's 104, and an unsigned subtraction of the two would wrap to a huge size.
    bad[78 + 8 + 3] = 0;  // record 1 now starts at a low offset
    host.setFile("bad", bad);
    FileHandle g = cb->open(cb->userData, "bad", 0);
    EXPECT_EQ(locateRecord(cb, h, g, 0, &offset, &size), Probe::No);
    cb->close(cb->userData, g);
    cb->close(cb->userData, f);
}

TEST(LocateRecord, ShortHeaderOrListFails) {
    test::TestHost host;
    const HostCallbacks* cb = host.callbacks();
    std::string db = threeRecordDatabase();
    host.setFile("short", db.substr(0, 77));
    // Twelve bytes of list hold entry 0 and half of entry 1. The header is whole and still counts
    // three records, so the failures below come from the list.
    host.setFile("cut", db.substr(0, 78 + 12));
    FileHandle s = cb->open(cb->userData, "short", 0);
    FileHandle c = cb->open(cb->userData, "cut", 0);
    DatabaseHeader h;
    EXPECT_EQ(readDatabaseHeader(cb, s, &h), Probe::No);
    ASSERT_EQ(readDatabaseHeader(cb, c, &h), Probe::Yes);
    uint32_t offset, size;
    EXPECT_EQ(locateRecord(cb, h, c, 0, &offset, &size), Probe::No);  // second entry missing
    EXPECT_EQ(locateRecord(cb, h, c, 2, &offset, &size), Probe::No);
    cb->close(cb->userData, s);
    cb->close(cb->userData, c);
}

TEST(HeaderRecordCodec, RoundTripsEveryField) {
    HeaderRecord r;
    initHeaderRecord(5, 8, 3, &r);
    uint8_t raw[kHeaderRecordSize];
    encodeHeaderRecord(r, raw);
    // The three arguments of initHeaderRecord land big-endian at bytes 12, 16 and 18: 5 in four
    // bytes, then 8 and 3 in two each.
    const uint8_t start[20] = {0, 64, 0, 1, 1, 0, 1, 0, 'Z', 'u', 'T', 'a', 0, 0, 0, 5, 0, 8, 0, 3};
    EXPECT_EQ(std::memcmp(raw, start, 20), 0);
    for (uint32_t i = 20; i < kHeaderRecordSize; ++i) EXPECT_EQ(raw[i], 0) << i;

    uint16_t* fields[] = {&r.textFormatFirst,
                          &r.textFormatCount,
                          &r.linkFirst,
                          &r.linkCount,
                          &r.objectFirst,
                          &r.objectCount,
                          &r.pageCount,
                          &r.pageTableFirst,
                          &r.pageTableCount,
                          &r.globalBookmarksRecord,
                          &r.documentBookmarksRecord,
                          &r.externalNameFirst,
                          &r.externalNameCount,
                          &r.imageFirst,
                          &r.imageCount,
                          &r.softPageBoundaries};
    // The values run from 0x0101 to 0x0110, so two swapped fields cannot go unnoticed, and the low
    // byte tells a field's place in the list above.
    uint16_t v = 0x0101;
    for (uint16_t* f : fields) *f = v++;
    r.documentDate = 0xA1B2C3D4;
    r.reserved1 = 7;
    r.reserved2 = 9;
    encodeHeaderRecord(r, raw);
    EXPECT_EQ(raw[20], 0x01);
    EXPECT_EQ(raw[21], 0x01);
    // Six fields fill bytes 20 to 31 and the four-byte date 32 to 35, so the seventh field starts
    // at 36.
    EXPECT_EQ(raw[32], 0xA1);
    EXPECT_EQ(raw[36], 0x01);
    EXPECT_EQ(raw[37], 0x07);  // pageCount, the seventh field
    EXPECT_EQ(raw[55], 0x10);  // softPageBoundaries, the sixteenth
    HeaderRecord back;
    decodeHeaderRecord(raw, &back);
    // The comparison takes in the whole struct, padding included if a changed layout were to add
    // some.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

}  // namespace
}  // namespace norvo
