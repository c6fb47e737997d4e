/*
 * Tests the streaming text preprocessor directly, with a TestHost supplying the callbacks and the
 * output file. The table cases go through runPieces, which feeds an input in pieces and compares
 * the output and the rewritten marks, so whatever the preprocessor holds between pieces is
 * exercised too. The later tests use OutputFile to count writes, cap the disk and lower the output
 * limit. The order of calls matters: set up the preprocessor, give it a buffer if wanted, feed the
 * pieces, then flush before reading the file.
 */
#include "engine/textinput/preprocessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compress/text_records.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

using namespace std::string_literals;

struct PreprocessCase {
    const char* name;
    ConversionOptions options;
    std::string input;
    std::string output;
    std::vector<uint32_t> marks = {};   // input positions, ascending
    // A case with nothing here expects its marks back unchanged, which for a case without marks
    // means an empty list.
    std::vector<uint32_t> mapped = {};  // what they become
};

const ConversionOptions kSingle1{.singleBreakSpaces = 1};

// While a break is held undecided, marks inside it fall on the output position where the run
// starts. In "a\r\n\r\nb" the marks 1, 2 and 3 all become 1, and once the second break has settled
// that the run stays, 4 and 5 map to themselves. A mark the text never gets past keeps its input
// value: in "ab\t\n" with three spaces for a tab, the mark on the final break stays 3 although
// five bytes are output. Inputs with a 0 byte need the s suffix, or the string would end there.
const PreprocessCase kCases[] = {
    // Single-break conversion: one break becomes spaces, two or more stay.
    {"LF", kSingle1, "a\nb", "a b", {1, 2}, {1, 2}},
    {"CR LF", kSingle1, "a\r\nb", "a b", {1, 2, 3}, {1, 1, 2}},
    {"CR", kSingle1, "a\rb", "a b"},
    {"LF LF", kSingle1, "a\n\nb", "a\n\nb", {1, 2, 3}, {1, 1, 3}},
    {"CR LF CR LF", kSingle1, "a\r\n\r\nb", "a\r\n\r\nb", {1, 2, 3, 4, 5}, {1, 1, 1, 4, 5}},
    {"CR CR", kSingle1, "a\r\rb", "a\r\rb"},
    {"LF CR", kSingle1, "a\n\rb", "a\n\rb"},
    {"CR LF CR", kSingle1, "a\r\n\rb", "a\r\n\rb"},
    {"CR LF LF", kSingle1, "a\r\n\nb", "a\r\n\nb"},
    {"three LF", kSingle1, "a\n\n\nb", "a\n\n\nb"},
    {"run then single", kSingle1, "a\n\nb\nc", "a\n\nb c"},
    {"leading single break", kSingle1, "\nb", " b"},
    {"LF at end dropped", kSingle1, "a\n", "a"},
    {"CR LF at end dropped", kSingle1, "a\r\n", "a"},
    {"held break at end keeps its mark",
     {.singleBreakSpaces = 1, .tabSpaces = 3},
     "ab\t\n",
     "ab   ",
     {2, 3},
     {2, 3}},
    {"zero spaces join lines", {.singleBreakSpaces = 0}, "a\nb", "ab"},
    {"two spaces", {.singleBreakSpaces = 2}, "a\nb", "a  b"},
    {"0 byte kept", kSingle1, "a\0b"s, "a\0b"s},
    {"tab after single break", {.singleBreakSpaces = 1, .tabSpaces = 2}, "a\n\tb", "a   b"},
    // A CR held with convertCR counts as a line feed.
    {"convertCR CR LF", {.convertCR = 1, .singleBreakSpaces = 1}, "a\r\nb", "a\n\nb"},
    {"convertCR CR", {.convertCR = 1, .singleBreakSpaces = 1}, "a\rb", "a b"},
    {"convertCR CR CR LF", {.convertCR = 1, .singleBreakSpaces = 1}, "a\r\r\nb", "a\n\n\nb"},
    {"convertCR LF CR CR", {.convertCR = 1, .singleBreakSpaces = 1}, "a\n\r\rb", "a\n\n\nb"},
    // Removal comes first, in every state.
    {"removeCR single", {.removeCR = 1, .singleBreakSpaces = 2}, "a\r\nb", "a  b", {1, 2, 3}, {1, 1, 3}},
    {"removeLF single", {.removeLF = 1, .singleBreakSpaces = 1}, "a\r\nb", "a b"},
    {"removeLF joins", {.removeLF = 1, .singleBreakSpaces = 1}, "a\n\nb", "ab"},
    {"remove both", {.removeCR = 1, .removeLF = 1}, "a\r\n\r\nb", "ab"},
    {"removeCR", {.removeCR = 1}, "a\r\nb", "a\nb", {1, 2, 3}, {1, 1, 2}},
    {"removeLF convertCR", {.removeLF = 1, .convertCR = 1}, "a\r\nb", "a\nb"},
    // Without single-break conversion.
    {"convertCR", {.convertCR = 1}, "a\r\nb", "a\n\nb", {1, 2, 3}, {1, 2, 3}},
    {"0 byte removed", {}, "a\0b\0"s, "ab", {1, 2, 3}, {1, 1, 2}},
    {"control bytes pass", {}, "\x01\x08\x0b\x0c\r\n\x7f\xff", "\x01\x08\x0b\x0c\r\n\x7f\xff"},
    // Tabs.
    {"tab to line breaks", {.tabLineBreaks = 2}, "a\tb", "a\n\nb", {1, 2}, {1, 3}},
    {"tab removed", {.tabSpaces = 0}, "a\tb", "ab", {1, 2}, {1, 1}},
    {"tab to spaces", {.tabSpaces = 8}, "a\tb", "a        b", {1, 2}, {1, 9}},
    {"line breaks win over spaces", {.tabLineBreaks = 1, .tabSpaces = 3}, "a\tb", "a\nb"},
    {"many spaces", {.tabSpaces = 300}, "\t", std::string(300, ' ')},
    {"marks on one position", {.tabSpaces = 4}, "\t\tx", std::string(8, ' ') + "x", {1, 1, 2}, {4, 4, 8}},
    {"mark beyond the end", {}, "ab", "ab", {0, 7}, {0, 7}},
    // Long stretches that pass at once stop at marks and at the bytes that
    // need a rule, wherever they fall in a word.
    {"marks inside long stretches",
     {},
     std::string(40, 'a') + "\0\r\n\t"s + std::string(30, 'b'),
     std::string(40, 'a') + "\r\n\t" + std::string(30, 'b'),
     {5, 17, 40, 41, 44, 60},
     {5, 17, 40, 40, 43, 59}},
    {"a tab inside a long stretch",
     {.tabSpaces = 1},
     "abcdefghijk\tlmnopqrstuvwxyz0123\r\nABCDEFGH",
     "abcdefghijk lmnopqrstuvwxyz0123\r\nABCDEFGH",
     {3, 11, 12, 30, 33},
     {3, 11, 12, 30, 33}},
    {"marks at and beyond the end stay", {.tabSpaces = 8}, "a\tb", "a        b", {1, 3, 9}, {1, 3, 9}},
};

// Preprocesses c.input cut at the given points, through an output buffer
// of bufferSize bytes if not 0; returns the output and sets *mapped to the
// rewritten marks.
std::string runPieces(const PreprocessCase& c, const std::vector<uint32_t>& cuts,
                      std::vector<uint32_t>* mapped, uint32_t bufferSize = 0) {
    TestHost host;
    const HostCallbacks* cb = host.callbacks();
    FileHandle out = cb->openTemp(cb->userData);
    std::vector<MarkEntry> entries;
    for (uint32_t k = 0; k < c.marks.size(); ++k) entries.push_back({c.marks[k], k});
    // The list points into entries, and the positions are rewritten in place and read back below,
    // so entries must not grow from here on.
    MarkList marks{static_cast<uint32_t>(entries.size()), entries.data()};
    ConversionRequest request;
    request.host = cb;
    request.options = c.options;
    TextPreprocessor p;
    initPreprocessor(request.options, cb, out, &marks, &p);
    std::vector<uint8_t> buffer(bufferSize);
    if (bufferSize != 0) setOutputBuffer(&p, buffer.data(), bufferSize);
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.input.data());
    uint32_t from = 0;
    std::vector<uint32_t> ends = cuts;
    // The end of the input closes the last piece, so a cut at 0 or at the full length adds an
    // empty piece, which must change nothing.
    ends.push_back(static_cast<uint32_t>(c.input.size()));
    for (uint32_t to : ends) {
        EXPECT_TRUE(preprocess(&p, bytes + from, to - from));
        from = to;
    }
    // Buffered bytes may reach the file only now, so the contents are read after this. A single
    // break still held at the end is not written by the flush: "a\n" gives "a".
    EXPECT_TRUE(flushOutput(&p));
    mapped->clear();
    for (const MarkEntry& e : entries) mapped->push_back(e.position);
    std::string result = host.contents(out);
    // The count covers inserted bytes and leaves out dropped ones, so after the flush it equals
    // the file size.
    EXPECT_EQ(p.outputCount, result.size());
    cb->close(cb->userData, out);
    return result;
}

TEST(Preprocessor, TableInOnePieceAndAtEverySplit) {
    for (const PreprocessCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const uint32_t n = static_cast<uint32_t>(c.input.size());
        std::vector<std::vector<uint32_t>> cutSets;
        // For the four bytes of "a\r\nb" this makes the cuts 0 to 4, and the set below adds {1, 2,
        // 3}, one byte per piece. With three buffer sizes that is 18 runs, all expecting the same
        // output and marks.
        for (uint32_t s = 0; s <= n; ++s) cutSets.push_back({s});
        std::vector<uint32_t> everyByte;
        for (uint32_t s = 1; s < n; ++s) everyByte.push_back(s);
        cutSets.push_back(everyByte);
        for (const auto& cuts : cutSets) {
            SCOPED_TRACE(testing::PrintToString(cuts));
            // Unbuffered, and through buffers that fill inside runs and
            // inserted bytes.
            for (uint32_t bufferSize : {0u, 1u, 3u}) {
                std::vector<uint32_t> mapped;
                EXPECT_EQ(runPieces(c, cuts, &mapped, bufferSize), c.output) << bufferSize;
                EXPECT_EQ(mapped, c.mapped.empty() ? c.marks : c.mapped);
            }
        }
    }
}

// The members are initialized in the order they are declared, and cb and out both need the host,
// so host has to stay first.
struct OutputFile {
    TestHost host;
    const HostCallbacks* cb = host.callbacks();
    FileHandle out = cb->openTemp(cb->userData);
    TextPreprocessor p;
    OutputFile(const ConversionOptions& options) {
        ConversionRequest request;
        request.host = cb;
        request.options = options;
        initPreprocessor(request.options, cb, out, nullptr, &p);
    }
    // The body runs before the members are destroyed, so the host is still there to close the
    // handle.
    ~OutputFile() { cb->close(cb->userData, out); }
    bool feed(const std::string& s) {
        return preprocess(&p, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()));
    }
};

// The contents would be right even if each byte were written alone; only the number of writes
// shows that whole runs are passed on.
TEST(Preprocessor, UnchangedBytesAreWrittenInRuns) {
    OutputFile f({.tabSpaces = 2});
    const std::string text = std::string(5000, 'x') + "\t" + std::string(5000, 'y');
    ASSERT_TRUE(f.feed(text));
    EXPECT_EQ(f.host.writeCalls, 3);  // the x run, the two spaces, the y run
    EXPECT_EQ(f.host.contents(f.out), std::string(5000, 'x') + "  " + std::string(5000, 'y'));
}

// A buffer collects the output into writes of its size; what is left is
// written by the flush, and a failed write of a full buffer fails the piece.
TEST(Preprocessor, BufferedOutputIsWrittenInBlocks) {
    OutputFile f({.tabSpaces = 2});
    uint8_t buffer[4096];
    setOutputBuffer(&f.p, buffer, sizeof buffer);
    const std::string line = std::string(1000, 'x') + "\t";
    std::string expected;
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(f.feed(line));
        expected += std::string(1000, 'x') + "  ";
    }
    EXPECT_EQ(f.host.writeCalls, 2);  // 10020 bytes: two full buffers so far
    ASSERT_TRUE(flushOutput(&f.p));
    EXPECT_EQ(f.host.writeCalls, 3);
    EXPECT_TRUE(flushOutput(&f.p));  // nothing left: no write
    EXPECT_EQ(f.host.writeCalls, 3);
    EXPECT_EQ(f.host.contents(f.out), expected);

    OutputFile full({});
    full.host.diskLimit = 10;
    setOutputBuffer(&full.p, buffer, 16);
    // 40 bytes cannot all wait in a 16-byte buffer, so the disk limit is met during the feed and
    // not first at a flush.
    EXPECT_FALSE(full.feed(std::string(40, 'x')));
}

TEST(Preprocessor, ShortWriteAndCorruptStateFail) {
    OutputFile full({});
    full.host.diskLimit = 10;
    EXPECT_FALSE(full.feed(std::string(20, 'x')));

    OutputFile inserted({.tabSpaces = 30});
    inserted.host.diskLimit = 10;
    // The "a" fits on the disk, so the failure comes from writing the 30 inserted spaces.
    EXPECT_FALSE(inserted.feed("a\t"));

    OutputFile corrupt({.singleBreakSpaces = 1});
    // A state the preprocessor does not accept must be refused before anything is output, hence no
    // write at all.
    corrupt.p.state = 5;
    EXPECT_FALSE(corrupt.feed("abc"));
    EXPECT_EQ(corrupt.host.writeCalls, 0);
}

TEST(Preprocessor, StopsAtTheLongestTextADocumentHolds) {
    // 65535 is the largest count 16 bits hold; one byte more of text and the function returns 0
    // instead of a count.
    EXPECT_EQ(textPartRecordCount(kMaxDocumentText, 4096, 8), 65535u);
    EXPECT_EQ(textPartRecordCount(kMaxDocumentText + 1, 4096, 8), 0u);

    // With a limit of 20, a stretch of passed bytes is cut at the limit, but an expansion or a
    // kept run of breaks goes out whole or not at all. In "ab\tc\tde" with nine spaces for a tab,
    // 2 + 9 + 1 makes 12 bytes, and the second tab would make 21, so output ends after the "c".
    const struct {
        const char* name;
        ConversionOptions options;
        std::string input;
        std::string written;  // all that reaches the output
    } cases[] = {
        {"passed bytes", {}, std::string(30, 'p'), std::string(20, 'p')},
        {"tab expansion", {.tabLineBreaks = 9999}, "ab\t", "ab"},
        {"tabs as spaces", {.tabSpaces = 9}, "ab\tc\tde", "ab         c"},
        {"a run of breaks",
         {.singleBreakSpaces = 1},
         std::string(19, 'q') + "\r\n\r\nz",
         std::string(19, 'q')},
        {"single breaks", {.singleBreakSpaces = 5}, std::string(16, 'q') + "\nz", std::string(16, 'q')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What was output before the refusal is written, buffered or not.
        for (uint32_t bufferSize : {0u, 7u, 64u}) {
            OutputFile f(c.options);
            std::vector<uint8_t> buffer(bufferSize);
            if (bufferSize != 0) setOutputBuffer(&f.p, buffer.data(), bufferSize);
            f.p.outputLimit = 20;
            EXPECT_FALSE(f.feed(c.input));
            EXPECT_TRUE(f.p.tooLong);
            // Nothing is flushed here, and 20 bytes never fill the 64-byte buffer, so the refusing
            // call itself must have written what was waiting.
            EXPECT_EQ(f.host.contents(f.out), c.written) << bufferSize;
        }
    }
    // The limit is inclusive: a text of exactly 20 bytes passes and does not set tooLong.
    OutputFile exact({});
    exact.p.outputLimit = 20;
    EXPECT_TRUE(exact.feed(std::string(20, 'p')));
    EXPECT_FALSE(exact.p.tooLong);
}

}  // namespace
}  // namespace norvo::test
