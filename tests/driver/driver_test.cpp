/*
 * Runs whole conversions through convertDocument against an in-process test host that holds the
 * files, counts the host calls and can make a chosen one fail. The usual path is to build a
 * Conversion, adjust its options or the host's faults, call convert(), and then check the result
 * code, the destination's bytes and what the host still holds. Documents are checked byte for byte
 * or decoded back to text. The fault tests need a counting run first, because its call totals tell
 * which calls the later runs can fail. Those later runs must repeat the same calls, so the sources
 * are fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "engine/container/palm_database.h"
#include "engine/core/host.h"
#include "engine/norvo.h"
#include "tests/support/documents.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::be16;
using test::be32;

// One conversion with its own host, from "src" to "dst". The host must stay declared before the
// request, since members are initialized in declaration order and the request is built from the
// host. Options and faults are set between construction and convert().
struct Conversion {
    test::TestHost host;
    ConversionRequest request;
    Conversion(const std::string& source, const char* title = "Title")
        : request(host.requestFor("src", "dst", title)) {
        host.setFile("src", source);
    }
    ResultCode convert() { return convertDocument(request); }
    std::string out() const { return host.file("dst"); }
};

// Comparing with an empty string, rather than testing a flag, makes a failure print what was left
// over.
void expectClean(const test::TestHost& host) { EXPECT_EQ(host.leftovers(), ""); }

// The whole document for an empty source: the text becomes one LF.
TEST(Driver, EmptySourceGivesTheOneLineFeedDocument) {
    Conversion run("");
    ASSERT_EQ(run.convert(), Success);
    expectClean(run.host);
    const std::string f = run.out();
    // 78 bytes of header, three list entries of 8 and 2 bytes of padding give 104. Records of 64,
    // 16 and 8 bytes then end at 168, 184 and 192.
    ASSERT_EQ(f.size(), 192u);
    // Going through c_str() stops at the first 0 byte, so the padding of the name field does not
    // take part.
    EXPECT_EQ(std::string(f.c_str()), "Title");
    EXPECT_EQ(be16(f, 34), 0x0100u);
    const uint32_t date = palmDate(test::TestHost::kFixedTime);  // the request's time, never the clock
    EXPECT_EQ(be32(f, 36), date);
    EXPECT_EQ(be32(f, 40), date);
    EXPECT_EQ(f.substr(60, 8), "ZuTaZuTa");
    EXPECT_EQ(be16(f, 76), 3u);
    const std::string list = f.substr(78, 26);
    // Each entry is a big-endian offset (0x68 = 104, 0xA8 = 168, 0xB8 = 184), then a 0 byte and
    // the record's number in the first of three bytes. The explicit length is needed because the
    // literal holds 0 bytes, which would otherwise end it at once.
    const std::string expectedList(
        "\0\0\0\x68\0\0\0\0"
        "\0\0\0\xA8\0\x01\0\0"
        "\0\0\0\xB8\0\x02\0\0"
        "\0\0",
        26);
    EXPECT_EQ(list, expectedList);
    const std::string r0 = f.substr(104, 64);
    // The bytes from 12 hold the text length, 1 for the lone LF, and those from 18 the record
    // count, 3.
    EXPECT_EQ(r0.substr(0, 20), std::string("\0\x40\0\x01\x01\0\x01\0ZuTa\0\0\0\x01\0\x08\0\x03", 20));
    EXPECT_EQ(be32(r0, 32), date);
    // The rest of record 0 must be zero except the date at 32 to 35. That includes the fields that
    // bookmarks and soft page boundaries fill in other tests.
    for (size_t i = 20; i < 64; ++i) {
        if (i < 32 || i >= 36) {
            EXPECT_EQ(r0[i], 0) << i;
        }
    }
    const std::string table("\x04\x01\x00\x03\x00\x24\x38\x20\x00\x00\x00\x00\x0C\x1F\xFD\xD2", 16);
    EXPECT_EQ(f.substr(168, 16), table);
    EXPECT_EQ(f.substr(184, 8), std::string("\x04\x02\x00\x01\x00\x00\x00\x02", 8));
}

TEST(Driver, HelloHasThreeRecordsAndDecodesWithZlib) {
    Conversion run("Hello");
    run.request.options.softPageBoundaries = 1;
    ASSERT_EQ(run.convert(), Success);
    const std::string f = run.out();
    test::Database db = test::parseDatabase(f);
    ASSERT_TRUE(db.valid);
    ASSERT_EQ(db.recordCount, 3u);
    EXPECT_EQ(db.offsets[0], 104u);
    EXPECT_EQ(db.offsets[1], 168u);
    // Record 1 is 4 bytes plus 4 for each unit of the count at its offset 2. In the empty document
    // that count is 3, which gives the 16 bytes seen there.
    EXPECT_EQ(db.offsets[2], 168u + 4 + 4 * be16(db.records[1], 2));
    EXPECT_EQ(be32(db.records[0], 12), 5u);
    // The soft page option shows up here; without it the field is 0, as the empty document shows.
    EXPECT_EQ(be16(db.records[0], 54), 1u);
    std::string error;
    EXPECT_EQ(test::decodeDocumentText(f, &error), "Hello") << error;
}

// A source for the fault tests. The bytes are a std::string because databases contain 0 bytes, and
// the label names the source in a failure's trace.
struct SweepSource {
    const char* what;
    std::string bytes;
};

// A source, whether text is forced, and the result code it must give.
struct DetectionCase {
    const char* what;
    std::string bytes;
    int forceText;
    ResultCode expected;
};

TEST(Driver, RefusesArchivesPdfsCompoundAndBinaryFilesUnlessForced) {
    // These pin the edges of the binary check. A 0 byte at index 255 of a 300-byte file is the
    // last one that counts, one at index 256 is past the range looked at, and a 200-byte file
    // passes even with a 0 byte inside it.
    std::string zeros300(300, 'a'), zeros200(200, 'a');
    zeros300[255] = 0;
    zeros200[10] = 0;
    std::string late0(300, 'a');
    late0[256] = 0;
    // Signatures must match in full: seven of the eight compound-file bytes, or "PK" alone, are
    // still text. Forcing text skips both the signature and the 0-byte checks.
    const DetectionCase cases[] = {
        {"zip", std::string("PK\x03\x04rest", 8), 0, UnsupportedSource},
        {"zip forced", std::string("PK\x03\x04rest", 8), 1, Success},
        {"pdf", "%PDF-1.4 body", 0, UnsupportedSource},
        {"compound", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "x", 0, UnsupportedSource},
        {"short compound prefix", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), 0, Success},
        {"0 byte in 300", zeros300, 0, UnsupportedSource},
        {"0 byte in 300 forced", zeros300, 1, Success},
        {"0 byte in 200", zeros200, 0, Success},
        {"0 byte after 256", late0, 0, Success},
        {"pk", "PK", 0, Success},
    };
    for (const DetectionCase& c : cases) {
        Conversion run(c.bytes);
        run.request.options.forceText = c.forceText;
        EXPECT_EQ(run.convert(), c.expected) << c.what;
        expectClean(run.host);
        // A refusal comes after the source is opened and before anything else is, so no
        // destination is created.
        if (c.expected == UnsupportedSource) {
            EXPECT_FALSE(run.host.hasFile("dst")) << c.what;
            EXPECT_EQ(run.host.openCalls, 1) << c.what;
            EXPECT_EQ(run.host.openTempCalls, 0) << c.what;
        } else {
            std::string error;
            std::string expected = c.bytes;
            // The text path drops 0 bytes, so they are taken out of the expected text as well.
            expected.erase(std::remove(expected.begin(), expected.end(), '\0'), expected.end());
            if (expected.empty()) expected = "\n";
            EXPECT_EQ(test::decodeDocumentText(run.out(), &error), expected) << c.what << error;
        }
    }
}

TEST(Driver, CopiesANorvoDatabaseByteForByte) {
    std::string src =
        test::makeDatabase("Book", "ZuTa", "ZuTa", {"record zero", std::string(1500, 'x'), "z"});
    // The title and the text options are set to show that they have no effect on a source that is
    // already in the output format.
    Conversion run(src, "Another title");
    run.request.options.singleBreakSpaces = 1;
    run.request.options.softPageBoundaries = 1;
    ASSERT_EQ(run.convert(), Success);
    EXPECT_EQ(run.out(), src);
    expectClean(run.host);
    // A copy must not pass through the compression step at all.
    for (const auto& e : run.host.progress) EXPECT_NE(e.kind, CompressTextStep);
}

TEST(Driver, RefusesANorvoDatabaseWhoseRecordListDoesNotFit) {
    const std::string sound = test::makeDatabase("Book", "ZuTa", "ZuTa", {"record zero", "one", "two"});
    // Overwrites the offset in list entry k, high byte first. Entry 2, for example, starts at byte
    // 78 + 16 = 94.
    auto withEntry = [&](uint32_t k, uint32_t offset) {
        std::string f = sound;
        for (int b = 0; b < 4; ++b) f[78 + 8 * k + b] = static_cast<char>(offset >> (24 - 8 * b));
        return f;
    };
    const uint32_t size = static_cast<uint32_t>(sound.size());
    // Each case breaks one rule of the list. The cut file has 94 bytes while its header still
    // promises three records, which need 102. The entry set to 86 points into the list itself, and
    // record 1 is moved one byte past the start of record 2.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no records", test::makeDatabase("Book", "ZuTa", "ZuTa", {})},
        {"list past the end", sound.substr(0, 78 + 8 * 2)},
        {"record past the end", withEntry(2, size + 1)},
        {"record inside the list", withEntry(0, 78 + 8)},
        {"records out of order", withEntry(1, be32(sound, 78 + 16) + 1)},
    };
    for (const auto& c : cases) {
        Conversion run(c.bytes);
        // A damaged database must be refused, not fall through to the text path.
        EXPECT_EQ(run.convert(), UnsupportedSource) << c.what;
        EXPECT_FALSE(run.host.hasFile("dst")) << c.what;
        expectClean(run.host);
    }
    // A record that ends exactly at the end of the file, and an empty last one, are sound.
    for (const std::string& ok : {sound, withEntry(2, size)}) {
        Conversion run(ok);
        ASSERT_EQ(run.convert(), Success);
        EXPECT_EQ(run.out(), ok);
    }
}

// A host call that fails while the source type is detected fails the run:
// the source is never taken for another type, and nothing else is opened.
TEST(Driver, AFaultWhileDetectingFailsWithThePreprocessingResult) {
    const SweepSource sources[] = {
        {"text", std::string(3000, 'x')},
        {"doc", test::makePalmDoc({"Some text"}, 2, {}, 9)},
        {"norvo", test::makeDatabase("Book", "ZuTa", "ZuTa", {"record zero", "one"})},
    };
    for (const SweepSource& s : sources) {
        SCOPED_TRACE(s.what);
        // The calls detection makes: those before the destination is opened.
        test::TestHost counting;
        counting.setFile("src", s.bytes);
        // The first open is the source and the second the destination. Failing the second stops
        // the run there, so the counters hold just the calls detection made.
        counting.failOpen = 2;
        ConversionRequest request = counting.requestFor("src", "dst", "Title");
        ASSERT_EQ(convertDocument(request), DestinationOpenFailed);
        using namespace test;
        sweepFaults(counting, {kSeekFault, kReadFault}, [&](TestHost& host, const FaultKind&, int) {
            host.setFile("src", s.bytes);
            EXPECT_EQ(convertDocument(host.requestFor("src", "dst", "Title")), PreprocessFailed);
            EXPECT_EQ(host.openCalls, 1);
            EXPECT_EQ(host.openTempCalls, 0);
            expectClean(host);
        });
    }
}

// The last check before an input path starts asks whether the source is an
// image. When that check cannot read the file, the source is not taken for
// text or HTML: the run fails before any step begins.
TEST(Driver, AnImageCheckThatCannotReadTheSourceConvertsNothing) {
    const SweepSource sources[] = {
        {"text", std::string(3000, 'x')},
        {"html", "<HTML><BODY>A page</BODY></HTML>"},
    };
    for (const SweepSource& s : sources) {
        SCOPED_TRACE(s.what);
        // The calls made up to the first step's announcement: the image
        // check's seek and read are the last of them.
        test::TestHost counting;
        counting.setFile("src", s.bytes);
        // Canceling at the first report freezes the counters just after the image check.
        counting.cancelAtProgress = 1;
        ASSERT_EQ(convertDocument(counting.requestFor("src", "dst", "Title")), Canceled);
        using namespace test;
        for (const FaultKind& k : {kSeekFault, kReadFault}) {
            SCOPED_TRACE(k.name);
            TestHost host;
            host.setFile("src", s.bytes);
            // The fault and the counter are members chosen through pointers. Setting the fault to
            // the total count fails the last call of that kind: if five reads were counted, the
            // fifth one fails.
            host.*k.fault = counting.*k.calls;
            EXPECT_EQ(convertDocument(host.requestFor("src", "dst", "Title")), PreprocessFailed);
            EXPECT_TRUE(host.progress.empty());
            EXPECT_EQ(host.file("dst").size(), 0u);
            expectClean(host);
        }
    }
}

TEST(Driver, ForcedTextTakesAPalmDocsRawBytes) {
    std::string doc = test::makePalmDoc({"Some text"}, 2, {}, 9);
    Conversion run(doc);
    run.request.options.forceText = 1;
    ASSERT_EQ(run.convert(), Success);
    std::string error;
    std::string expected = doc;
    expected.erase(std::remove(expected.begin(), expected.end(), '\0'), expected.end());
    EXPECT_EQ(test::decodeDocumentText(run.out(), &error), expected) << error;
}

TEST(Driver, PalmDocBookmarksBecomeOneAppendedRecord) {
    const std::string text = "First chapter.\nSecond chapter.\n";
    // "First chapter." and its LF take 15 bytes, so the second bookmark marks the start of the
    // second line.
    std::string doc =
        test::makePalmDoc({text}, 2, {{"One", 0}, {"Two", 15}}, static_cast<uint32_t>(text.size()));
    Conversion run(doc);
    ASSERT_EQ(run.convert(), Success);
    expectClean(run.host);
    const std::string f = run.out();
    std::string error;
    EXPECT_EQ(test::decodeDocumentText(f, &error), text) << error;
    test::Database db = test::parseDatabase(f);
    ASSERT_TRUE(db.valid);
    // Record 0, the table, one record of text and the appended bookmark record.
    ASSERT_EQ(db.recordCount, 4u);
    const std::string& r0 = db.records[0];
    // This count leaves out the bookmark record, so it is also that record's index. The fields
    // below repeat it; without bookmarks they are all zero.
    const uint32_t h = be16(r0, 18);
    EXPECT_EQ(h, 3u);
    for (int at : {20, 24, 28, 38, 46}) EXPECT_EQ(be16(r0, at), h) << at;
    for (int at : {22, 26, 30, 36, 40, 42, 48, 50, 52}) EXPECT_EQ(be16(r0, at), 0u) << at;
    EXPECT_EQ(be16(r0, 44), h);
    EXPECT_EQ(db.uniqueIds[3], std::string("\x03\0\0", 3));
    // An 8-byte head with the bookmark count 2 at offset 4, 8 bytes of names each ended by a 0,
    // and two big-endian text positions, 0 and 15, make 24 bytes.
    const std::string expectedRecord(
        "\0\x08\0\0\0\x02\0\x08"
        "One\0Two\0"
        "\0\0\0\0"
        "\0\0\0\x0F",
        24);
    EXPECT_EQ(db.records[3], expectedRecord);
    const std::vector<int> steps = {PreprocessDocStep, CompressTextStep};
    std::vector<int> seen;
    // Percent reports are skipped, which leaves the step announcements in order.
    for (const auto& e : run.host.progress)
        if (e.kind != Percent) seen.push_back(e.kind);
    EXPECT_EQ(seen, steps);
}

// A text that outgrows what a document holds fails the conversion, not the
// input step, whether it comes from plain text or from a PalmDOC.
TEST(Driver, ATextTooLongForADocumentFailsTheConversion) {
    for (const std::string& source : {std::string("a\tb"), test::makePalmDoc({"a\tb"}, 2, {}, 3)}) {
        Conversion run(source);
        // One tab grows into 2,147,483,647 spaces. With the two letters the text passes the
        // largest signed 32-bit value, so a three-byte source is enough.
        run.request.options.tabSpaces = INT32_MAX;
        EXPECT_EQ(run.convert(), ConversionFailed);
        expectClean(run.host);
    }
}

TEST(Driver, ResultCodesOfTheOpeningSteps) {
    {
        Conversion run("x");
        run.request.sourcePath = "missing";
        EXPECT_EQ(run.convert(), SourceOpenFailed);
        expectClean(run.host);
        EXPECT_FALSE(run.host.hasFile("dst"));
    }
    {
        Conversion run("x");
        run.host.failOpen = 2;
        EXPECT_EQ(run.convert(), DestinationOpenFailed);
        expectClean(run.host);
    }
    // Fails each of the first four temporary files in turn.
    for (int n = 1; n <= 4; ++n) {
        Conversion run("x");
        run.host.failOpenTemp = n;
        EXPECT_EQ(run.convert(), TempFileFailed) << n;
        expectClean(run.host);
        // The n - 1 temporary files opened before the failure are closed, and so are the source
        // and the destination. For n = 3 that makes 4.
        EXPECT_EQ(run.host.closeCalls, n - 1 + 2) << n;
    }
}

TEST(Driver, CancelInTheCompressionStepLeavesTheDestinationEmpty) {
    Conversion probe("some text");
    ASSERT_EQ(probe.convert(), Success);
    int at = 0;
    // The probe run finds which report announces compression. Reports are counted from 1 when
    // canceling, hence the added 1.
    for (size_t i = 0; i < probe.host.progress.size(); ++i)
        if (probe.host.progress[i].kind == CompressTextStep) at = static_cast<int>(i) + 1;
    ASSERT_GT(at, 0);
    Conversion run("some text");
    run.host.cancelAtProgress = at;
    EXPECT_EQ(run.convert(), Canceled);
    // The destination was opened before the steps began, so it exists, but a canceled run must not
    // have written to it.
    EXPECT_TRUE(run.host.hasFile("dst"));
    EXPECT_EQ(run.out(), "");
    expectClean(run.host);
}

TEST(Driver, NullProgressSlotConvertsWithoutReports) {
    Conversion run("Hello, world");
    run.host.mutableCallbacks()->progress = nullptr;
    ASSERT_EQ(run.convert(), Success);
    EXPECT_TRUE(run.host.progress.empty());
    std::string error;
    EXPECT_EQ(test::decodeDocumentText(run.out(), &error), "Hello, world") << error;
}

// Every host call a conversion makes is failed in turn (and every progress
// report answered with a cancel). Each run must give the code of the step
// that was running, close every handle, free every block and leave no
// temporary file; a run that still succeeds must write the same document.

std::string sweepText() {
    // The seed is fixed because every run of the sweep must convert the same text. The generator's
    // raw output is used since the standard defines it exactly, unlike that of the distributions.
    // The words mix LF, CR LF and tabs.
    std::mt19937 rng(7);
    std::string s;
    const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "\r\n", "epsilon ", "\t"};
    while (s.size() < 40000) s += words[rng() % 7];
    return s;
}

std::string sweepDoc() {
    // 4096 bytes and the 10 of the tail give the stated length 4106. The bookmarks are listed out
    // of order, and "end" lies on the first byte of the second record.
    std::string a(4096, 'a'), b = "tail text\n";
    return test::makePalmDoc({a, b}, 1, {{"end", 4096}, {"start", 0}}, 4106);
}

// Converts source ("src" into "dst") on host, with single line breaks
// turned into spaces so the preprocessor's state machine takes part.
ResultCode convertOn(test::TestHost& host, const std::string& source) {
    host.setFile("src", source);
    ConversionRequest request = host.requestFor("src", "dst", "Title");
    request.options.singleBreakSpaces = 1;
    return convertDocument(request);
}

TEST(Driver, EveryFaultEndsCleanlyWithTheStepsCode) {
    const SweepSource sources[] = {{"text", sweepText()}, {"doc", sweepDoc()}};
    for (const SweepSource& s : sources) {
        SCOPED_TRACE(s.what);
        test::TestHost clean;
        // The run without faults supplies both the call counts for the sweep and the document that
        // surviving runs must match.
        ASSERT_EQ(convertOn(clean, s.bytes), Success);
        const std::string reference = clean.file("dst");
        using namespace test;
        sweepFaults(clean,
                    {kAllocFault, kOpenFault, kOpenTempFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                    [&](TestHost& host, const FaultKind& k, int n) {
                        const ResultCode r = convertOn(host, s.bytes);
                        SCOPED_TRACE("gave " + std::to_string(r));
                        expectClean(host);
                        // Whether compression was announced before the failure decides which of
                        // the two step codes is right.
                        bool compressing = false;
                        for (const auto& e : host.progress)
                            if (e.kind == CompressTextStep) compressing = true;
                        // Tested before success, so that a canceled run which reports Success
                        // fails here.
                        if (k.isCancel()) {
                            EXPECT_EQ(r, Canceled);
                        } else if (r == Success) {
                            EXPECT_EQ(host.file("dst"), reference);
                        } else if (k.fault == kOpenFault.fault) {
                            EXPECT_EQ(r, n == 1 ? SourceOpenFailed : DestinationOpenFailed);
                        } else if (k.fault == kOpenTempFault.fault) {
                            EXPECT_EQ(r, TempFileFailed);
                        } else {
                            // What remains are allocation, seek, read and write faults. They have
                            // no code of their own and give that of the running step.
                            EXPECT_EQ(r, compressing ? ConversionFailed : PreprocessFailed);
                        }
                    });
    }
}

}  // namespace
}  // namespace norvo
