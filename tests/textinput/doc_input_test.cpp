/*
 * Tests the conversion of PalmDOC databases into text and a bookmark record. The tests build a
 * database in memory, in some cases patch or cut its bytes, and hand it to runDoc, which runs
 * convertDoc on a test host and returns the result, the text and the two record outputs. The
 * bookmark tests take the record stream apart with parseBookmarks and compare names and targets
 * with what went in. Since runDoc also checks for open handles and live blocks, each run here is a
 * leak test as well, failed runs included.
 */
#include "engine/textinput/doc_input.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"
#include "tests/textinput/doc_fixture.h"

namespace norvo::test {
namespace {

using namespace std::string_literals;

// One database to decode: records are the text records as stored, without record 0, and text is
// the whole output joined over them.
struct DecodeCase {
    const char* name;
    uint16_t compression;
    std::vector<std::string> records;
    std::string text;
    ConversionOptions options = {};
};

// Without single-break conversion the preprocessor drops 0 bytes; with it
// and no line breaks in the text, every byte passes.
const ConversionOptions kKeepZero{.singleBreakSpaces = 1};

// This and kLongStored must stay above kDecodeCases, which copies them at start-up: variables of
// one source file are initialized in the order they are defined.
const std::string kDigits40 = "0123456789012345678901234567890123456789";

// 64 KB of stored text, no byte of it a line break or 0.
const std::string kLongStored = [] {
    // Cycles through the 90 characters from '!' to 'z', so neighbouring bytes differ and a lost or
    // repeated stretch shows up in a comparison.
    std::string t;
    for (uint32_t k = 0; t.size() < 65536; ++k) t += static_cast<char>('!' + k % 90);
    return t;
}();

// A reference is two bytes: of the low 14 bits, the upper 11 are the distance and the last 3 the
// length less 3. So 80 18 is distance 3, length 3, and 80 0a is distance 1, length 5, which
// repeats the b it has just written. A byte from c0 up is a space and the byte with its top bit
// cleared: c1 gives " A". Bytes 01 to 08 copy that many bytes unchanged. Some literals are split
// because a hex escape would otherwise swallow the letters after it.
const DecodeCase kDecodeCases[] = {
    {"literal bytes", 2, {"Hello,\x00\x09\x7f"s}, "Hello,\x00\x09\x7f"s, kKeepZero},
    {"space pairs", 2, {"\xc1\xc0\xff"}, " A @ \x7f"},
    {"copied bytes", 2, {"\x03\x80\xff\x01\x02\xc1\x08"}, "\x80\xff\x01\xc1\x08"},
    {"copied bytes cut by the record end",
     2,
     {"\x05"
      "ab"},
     "ab"},
    {"reference", 2, {"abc\x80\x18"}, "abcabc"},
    {"overlapping reference", 2, {"ab\x80\x0a"}, "abbbbbb"},
    {"long distance", 2, {kDigits40 + "\x81\x40"}, kDigits40 + "012"},
    {"distance beyond the output", 2, {"ab\x80\x50"}, "ababa"},
    {"distance 0", 2, {"ab\x80\x00"s}, "ab"},
    {"reference first in a record", 2, {"\x80\x18x"}, "x"},
    {"references stay in their record",
     2,
     {"abc",
      "\x80\x18"
      "d"},
     "abcd"},
    {"space fills the output", 2, {std::string(4095, 'a') + "\xc1zz", "b"}, std::string(4095, 'a') + " b"},
    {"reference stops when full",
     2,
     {std::string(4094, 'a') + "\x80\x0fq", "b"},
     std::string(4096, 'a') + "b"},
    {"empty record in the middle", 2, {"ab", "", "cd"}, "abcd"},
    {"no text records", 2, {}, ""},
    {"stored text", 1, {"\x01\x80\xc1\x00zz"s, "\xff\x08"}, "\x01\x80\xc1\x00zz\xff\x08"s, kKeepZero},
    {"stored record beyond 4096 bytes", 1, {std::string(4100, 's'), "t"}, std::string(4100, 's') + "t"},
    {"stored record of 64 KB", 1, {kLongStored, "t"}, kLongStored + "t"},
    {"empty stored record", 1, {"", "u"}, "u"},
};

// The databases have no records after the text, so the index must stay empty and the job must
// claim no bookmarks.
TEST(DocInput, DecodesTextRecords) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        const DocRun run = runDoc(buildDoc(c.compression, c.records), c.options);
        EXPECT_EQ(run.result, StepResult::Done);
        EXPECT_EQ(run.text, c.text);
        EXPECT_EQ(run.recordIndex, "");
        EXPECT_EQ(run.job.hasDocumentBookmarks, 0);
    }
}

TEST(DocInput, ReportsPercentPerRecordAndKeepsStateAcrossRecords) {
    TestHost host;
    // The CR ends one record and its LF starts a later one, with an empty record between. They
    // must still count as one line break and give one space, not two.
    host.setFile("book.pdb", buildDoc(2, {"one\r", "", "\ntwo"}));
    const DocRun run = runDoc(host, {.singleBreakSpaces = 1});
    EXPECT_EQ(run.result, StepResult::Done);
    EXPECT_EQ(run.text, "one two");
    std::vector<int32_t> percents;
    for (const ProgressEvent& e : host.progress) percents.push_back(e.percent);
    // Record 0 counts as one of four records, so the text records end at 2/4, 3/4 and 4/4. The
    // empty record has its report too.
    EXPECT_EQ(percents, (std::vector<int32_t>{50, 75, 100}));
}

TEST(DocInput, CorruptDatabasesFail) {
    const std::string good = buildDoc(2, {"first", "second"});
    std::string farRecord = good;  // record 1 claims to run to 0x7ffffff0
    // A record ends where the next one starts, so record 1 is stretched by changing the list entry
    // of record 2, at 78 + 2 * 8.
    put32be(reinterpret_cast<uint8_t*>(farRecord.data()) + 78 + 16, 0x7ffffff0);
    std::string backwards = good;  // record 1 starts after record 2
    // The entry at 78 + 8 is record 1's own start, moved behind the start of record 2, which is
    // left alone.
    put32be(reinterpret_cast<uint8_t*>(backwards.data()) + 78 + 8, 0x7000);
    const struct {
        const char* name;
        std::string database;
    } cases[] = {
        {"text record count equal to record count", buildDatabase({docHeader(2, 3), "a", "b"})},
        {"text record count above record count", buildDatabase({docHeader(2, 9), "a"})},
        {"no record 0", buildDatabase({})},
        {"record 0 cut short", good.substr(0, 78 + 3 * 8 + 2 + 5)},
        {"record 0 shorter than the fields read", buildDatabase({docHeader(2, 1).substr(0, 11), "a"})},
        {"compression 3", buildDoc(3, {"abc"})},
        {"compression 17480 (a dictionary scheme)", buildDoc(17480, {"abc"})},
        {"compression 0", buildDoc(0, {"abc"})},
        {"record list cut short", good.substr(0, 78 + 8 + 4)},
        {"header cut short", good.substr(0, 60)},
        {"reference missing its second byte", buildDoc(2, {"ab\x80"})},
        {"reference missing its second byte before the next record", buildDoc(2, {"ab\x80", "cd"})},
        {"record beyond the end of the file", farRecord},
        {"record ending before it starts", backwards},
    };
    // The cases cut at 78 + 3 * 8 + 2 + 5 and 78 + 8 + 4 end inside record 0 and inside the second
    // list entry. A text count of 3 needs four records with record 0, so three are one too few. A
    // reference at a record's end may not take its second byte from the next record.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runDoc(c.database).result, StepResult::Failed);
    }
}

TEST(DocInput, ARecordRunningPastTheFileEndFailsOnlyWhenAMissingByteIsNeeded) {
    // Ten letters and 409 references (distance 10, length 10): the last one
    // fills the output with the record's 828th byte.
    std::string record = "abcdefghij";
    // 80 57 is 0x57 = 87: distance 87 / 8 = 10, length 7 + 3 = 10. After 408 of them the output
    // holds 4090 bytes, so the last one has room for only 6.
    for (int k = 0; k < 409; ++k) record += "\x80\x57";
    // The empty record 2 adds no bytes, so the file still ends with record 1's last byte, but its
    // list entry gives the test an end of record 1 to move.
    std::string database = buildDoc(2, {record}, {""});
    // Record 2, and so the end of record 1, lies far beyond the end of the file.
    put32be(reinterpret_cast<uint8_t*>(database.data()) + 78 + 16,
            static_cast<uint32_t>(database.size()) + 5000);
    std::string text;
    while (text.size() < 4096) text += "abcdefghij";
    // The repeated letters overshoot to 4100 bytes; the expected text ends at the 4096 a
    // compressed record can give.
    text.resize(4096);

    const DocRun run = runDoc(database);
    EXPECT_EQ(run.result, StepResult::Done);
    EXPECT_EQ(run.text, text);
    // One byte less takes away the second half of the last reference, which is needed to fill the
    // output.
    EXPECT_EQ(runDoc(database.substr(0, database.size() - 1)).result, StepResult::Failed);
}

// Either result is accepted, as some damage only changes text or bookmarks and leaves a readable
// database. What counts is that the run returns and passes runDoc's own checks.
TEST(DocInput, DamagedDatabasesNeverCrash) {
    const std::string good =
        buildDoc(2, {"a\x03\x80\x81\x82 text\xc1\x80\x18\xff" + std::string(50, 'x'), "\x80\x3f"},
                 {bookmark("one", 2), bookmark("two", 70)});
    // Tries each shorter length from the empty file up, so the cut falls once at every byte of the
    // header, record list, text and bookmarks.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        const StepResult r = runDoc(good.substr(0, cut)).result;
        EXPECT_TRUE(r == StepResult::Done || r == StepResult::Failed) << cut;
    }
    // The fixed seed repeats the same damage in each run of the test, so the round number in a
    // failure message is enough to find the case again.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = good;
        // One to four writes in turn. Positions may coincide and a new byte may equal the old one,
        // so a round can change fewer bytes.
        for (int k = 0; k < 1 + round % 4; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
        const StepResult r = runDoc(damaged).result;
        EXPECT_TRUE(r == StepResult::Done || r == StepResult::Failed) << round;
    }
}

// The document bookmark record as written to RecordStream.
struct BookmarkRecord {
    // Four 16-bit big-endian fields at offsets 0, 2, 4 and 6, held in 32 bits so that the length
    // computed from them can't wrap.
    uint32_t constant = 0, reserved = 0, count = 0, nameBytes = 0;
    std::string names;  // nameBytes bytes
    // One 32-bit big-endian text offset for each name, in the order of the names, directly after
    // the name bytes.
    std::vector<uint32_t> targets;
};

// Reports a malformed record as a test failure and still returns: all zeros if the 8-byte head is
// missing, or the four numbers with no names and targets if the length doesn't match them.
BookmarkRecord parseBookmarks(const std::string& s) {
    BookmarkRecord b;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    if (s.size() < 8) {
        ADD_FAILURE() << "no bookmark record";
        return b;
    }
    b.constant = get16be(p);
    b.reserved = get16be(p + 2);
    b.count = get16be(p + 4);
    b.nameBytes = get16be(p + 6);
    EXPECT_EQ(s.size(), 8 + b.nameBytes + 4 * b.count);
    // The check is made again as a condition because EXPECT_EQ goes on after a failure, and
    // ASSERT_EQ can't be used in a function that returns a value.
    if (s.size() != 8 + b.nameBytes + 4 * b.count) return b;
    b.names = s.substr(8, b.nameBytes);
    for (uint32_t k = 0; k < b.count; ++k) b.targets.push_back(get32be(p + 8 + b.nameBytes + 4 * k));
    return b;
}

// A name keeps at most 15 bytes, ends at its first 0 and gets a terminator; one more 0 follows the
// last name if the total is odd. "a" and "bc" take 2 + 3 = 5 bytes and are padded to 6, while
// three names of 3 letters take 12 and need no pad.
TEST(DocBookmarks, NamesAreCutTerminatedAndPadded) {
    const struct {
        std::vector<std::string> names;
        std::string stored;
    } cases[] = {
        {{"abc", "def", "ghi"}, "abc\0def\0ghi\0"s},
        {{"a", "bc"}, "a\0bc\0\0"s},
        {{"ABCDEFGHIJKLMNOP"}, "ABCDEFGHIJKLMNO\0"s},
        {{"ab\0cd"s}, "ab\0\0"s},
        {{""}, "\0\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        std::vector<std::string> marks;
        // The positions 0, 1, 2 lie inside "some text", so no bookmark is dropped for its
        // position.
        for (size_t k = 0; k < c.names.size(); ++k)
            marks.push_back(bookmark(c.names[k], static_cast<uint32_t>(k)));
        const DocRun run = runDoc(buildDoc(2, {"some text"}, marks));
        ASSERT_EQ(run.result, StepResult::Done);
        const BookmarkRecord b = parseBookmarks(run.recordStream);
        EXPECT_EQ(b.constant, 8u);
        EXPECT_EQ(b.reserved, 0u);
        EXPECT_EQ(b.count, c.names.size());
        EXPECT_EQ(b.nameBytes, c.stored.size());
        EXPECT_EQ(b.names, c.stored);
        // The index holds four zero bytes however many names there are, as they all share one
        // record.
        EXPECT_EQ(run.recordIndex, "\0\0\0\0"s);
        EXPECT_EQ(run.job.hasDocumentBookmarks, 1);
    }
}

TEST(DocBookmarks, TargetsPointAtTheSameCharactersInReadingOrder) {
    // The cut after 10 bytes falls inside "three", between "th" and "ree".
    const std::string text = "one\ntwo\tthree\r\nfour\n\nfive";
    // Split so that positions are counted across records.
    const std::vector<std::string> records{text.substr(0, 10), text.substr(10)};
    auto at = [&](const char* word) { return static_cast<uint32_t>(text.find(word)); };
    // The positions are 15, 0, 4, 9, 21 and 5000, out of order on purpose: targets must come back
    // in the order of the bookmarks, not of the text. Position 9 is the last byte of the first
    // record.
    const uint32_t positions[] = {at("four"), 0, at("two"), at("hree"), at("five"), 5000};
    std::vector<std::string> marks;
    for (uint32_t k = 0; k < 6; ++k)
        marks.push_back(bookmark(std::string(1, static_cast<char>('a' + k)), positions[k]));
    const ConversionOptions optionSets[] = {{},
                                            {.singleBreakSpaces = 1},
                                            {.singleBreakSpaces = 3, .tabSpaces = 4},
                                            {.removeLF = 1, .convertCR = 1, .tabLineBreaks = 2}};
    for (const ConversionOptions& o : optionSets) {
        SCOPED_TRACE(o.singleBreakSpaces * 10 + o.tabSpaces);
        const DocRun run = runDoc(buildDoc(2, records, marks), o);
        ASSERT_EQ(run.result, StepResult::Done);
        const BookmarkRecord b = parseBookmarks(run.recordStream);
        EXPECT_EQ(b.names, "a\0b\0c\0d\0e\0"s);  // f, beyond the end, names no character
        ASSERT_EQ(b.count, 5u);
        for (uint32_t k = 0; k < 5; ++k) {
            ASSERT_LT(b.targets[k], run.text.size());
            // Offsets shift with the options, so the characters found there are compared instead.
            // The three at each position hold no tab or line break, which the options could
            // change.
            EXPECT_EQ(run.text.substr(b.targets[k], 3), text.substr(positions[k], 3)) << k;
        }
    }
    // Default options leave this text at its length, so here the targets must equal the positions
    // themselves.
    const DocRun plain = runDoc(buildDoc(2, records, marks));
    EXPECT_EQ(parseBookmarks(plain.recordStream).targets, std::vector<uint32_t>(positions, positions + 5));
}

// A bookmark at or beyond the end of the text names no character: it is
// left out, and the record holds only the others, or is not written at all.
TEST(DocBookmarks, BookmarksBeyondTheTextAreLeftOut) {
    // Ten characters: position 9 is the last that names one, and 10 is the first that doesn't.
    const std::string text = "0123456789";
    const struct {
        std::vector<std::string> marks;
        std::string names;  // empty: no record
        std::vector<uint32_t> targets;
    } cases[] = {
        // Seven name bytes are left of fourteen: the pad byte follows what is kept.
        {{bookmark("fa", 0xFFFFFFFF), bookmark("in", 3), bookmark("end", 10), bookmark("las", 9)},
         "in\0las\0\0"s,
         {3, 9}},
        {{bookmark("far", 0xFFFFFFFF), bookmark("end", 10)}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        const DocRun run = runDoc(buildDoc(2, {text}, c.marks));
        ASSERT_EQ(run.result, StepResult::Done);
        // Has to come before parseBookmarks, which reports an empty stream as a failure.
        if (c.names.empty()) {
            EXPECT_EQ(run.recordStream, "");
            EXPECT_EQ(run.recordIndex, "");
            EXPECT_EQ(run.job.hasDocumentBookmarks, 0);
            continue;
        }
        const BookmarkRecord b = parseBookmarks(run.recordStream);
        EXPECT_EQ(b.count, c.targets.size());
        EXPECT_EQ(b.names, c.names);
        EXPECT_EQ(b.targets, c.targets);
        EXPECT_EQ(run.job.hasDocumentBookmarks, 1);
    }
}

TEST(DocBookmarks, ARecordNotOf20BytesEndsTheList) {
    // One byte less and one more than a bookmark record. "C" is well formed but must not be found,
    // since reading stops at the odd record and doesn't skip it.
    for (size_t size : {19, 21}) {
        SCOPED_TRACE(size);
        const DocRun run =
            runDoc(buildDoc(2, {"text"}, {bookmark("A", 1), std::string(size, 'x'), bookmark("C", 2)}));
        ASSERT_EQ(run.result, StepResult::Done);
        const BookmarkRecord b = parseBookmarks(run.recordStream);
        EXPECT_EQ(b.count, 1u);
        EXPECT_EQ(b.names, "A\0"s);
        EXPECT_EQ(b.targets, std::vector<uint32_t>{1});
    }
}

TEST(DocBookmarks, AtMost1024AreRead) {
    std::vector<std::string> marks;
    // Names run from "n10000", all 6 letters long, so each takes 7 bytes with its terminator and
    // name k starts at 7 * k. The remainder by 4 keeps each position inside "text".
    for (uint32_t k = 0; k < 1030; ++k)
        marks.push_back(bookmark(std::to_string(10000 + k).insert(0, 1, 'n'), k % 4));
    const DocRun run = runDoc(buildDoc(2, {"text"}, marks));
    ASSERT_EQ(run.result, StepResult::Done);
    const BookmarkRecord b = parseBookmarks(run.recordStream);
    EXPECT_EQ(b.count, 1024u);
    EXPECT_EQ(b.nameBytes, 1024u * 7);
    // The last name read is number 1023, counted from 0; 1024 * 7 is even, so no pad byte follows
    // it.
    EXPECT_EQ(b.names.substr(1023 * 7), "n11023\0"s);
    EXPECT_EQ(b.targets[1023], 1023u % 4);
}

TEST(DocBookmarks, WithoutBookmarksNothingIsIndexed) {
    // The records after the text have 14 bytes and none, so neither is taken for a bookmark.
    for (const std::string& database :
         {buildDoc(2, {"text"}), buildDoc(2, {"text"}, {"not a bookmark"}), buildDoc(2, {"text"}, {""})}) {
        const DocRun run = runDoc(database);
        ASSERT_EQ(run.result, StepResult::Done);
        EXPECT_EQ(run.text, "text");
        EXPECT_EQ(run.recordIndex, "");
        EXPECT_EQ(run.job.hasDocumentBookmarks, 0);
        EXPECT_EQ(run.job.hasGlobalBookmarks, 0);
    }
    EXPECT_EQ(runDoc(buildDoc(2, {"text"})).recordStream, "");
}

TEST(DocInput, EveryFailedCallFailsCleanly) {
    // The third position lies between the lengths of the two texts, about 3000 and 9000
    // characters, so a dropped bookmark and a full list are both swept.
    const std::vector<std::string> marks{bookmark("one", 3), bookmark("two", 40), bookmark("three", 9000)};
    const std::string databases[] = {
        buildDoc(2,
                 {"first \x03\x80\xff\x01record\r\nwith\ttext\xc1\x80\x18", std::string(3000, 'z') + "\r\n"},
                 marks),
        buildDoc(1, {"stored\r\nrecord\tone " + kLongStored.substr(0, 9000), "two"}, marks),
    };
    const ConversionOptions options{.singleBreakSpaces = 1, .tabSpaces = 2};
    // Has to be a reference, as the expected count below is chosen by comparing its address with
    // the first element's.
    for (const std::string& database : databases) {
        TestHost clean;
        clean.setFile("book.pdb", database);
        const DocRun good = runDoc(clean, options);
        ASSERT_EQ(good.result, StepResult::Done);
        // "three" lies beyond the first database's text.
        ASSERT_EQ(parseBookmarks(good.recordStream).count, &database == &databases[0] ? 2u : 3u);

        // The run above supplies the number of calls to fail. Opening is not among the kinds,
        // since runDoc itself opens the source and the temporary files before the conversion
        // starts.
        sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                    [&](TestHost& host, const FaultKind& k, int) {
                        host.setFile("book.pdb", database);
                        // A failing host call, in the bookmark area too, fails the
                        // step: no run may succeed with fewer bookmarks.
                        EXPECT_EQ(runDoc(host, options).result,
                                  k.isCancel() ? StepResult::Canceled : StepResult::Failed);
                    });
    }
}

TEST(DocBookmarks, TargetsInsideALongStoredRecord) {
    const std::string text = kLongStored.substr(0, 30000) + "\tend";
    // 4095 and 4096 lie on either side of the size at which a compressed record would end, and the
    // list is not in ascending order. The last position is the final "d", behind the tab.
    const uint32_t positions[] = {29000, 4096, 4095, static_cast<uint32_t>(text.size() - 1)};
    std::vector<std::string> marks;
    for (uint32_t k = 0; k < 4; ++k) marks.push_back(bookmark(std::string(1, 'a' + k), positions[k]));
    const DocRun run = runDoc(buildDoc(1, {text}, marks), {.tabSpaces = 3});
    ASSERT_EQ(run.result, StepResult::Done);
    // The tab becomes three spaces, which makes the text 2 longer: 30004 bytes turn into 30006.
    ASSERT_EQ(run.text.size(), text.size() + 2);
    const BookmarkRecord b = parseBookmarks(run.recordStream);
    ASSERT_EQ(b.count, 4u);
    // Only the position behind the tab moves, from 30003 to 30005.
    EXPECT_EQ(b.targets, (std::vector<uint32_t>{29000, 4096, 4095, positions[3] + 2}));
    EXPECT_EQ(run.text[b.targets[3]], 'd');
}

}  // namespace
}  // namespace norvo::test
