#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/core/cp1252.h"
#include "engine/textinput/preprocessor.h"
#include "tests/support/document_reader.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/files.h"
#include "tests/support/prerequisites.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_host.h"

namespace norvo::test {
namespace {

// The options as the user sees them, written independently of the state
// machine: removal first; then, with single-break conversion, each maximal
// run of break bytes is one break (n spaces, or nothing at the very end) or
// several (kept, CR turned into LF by convertCR), where a CR LF pair is one
// break unless convertCR makes the CR a line feed of its own.
std::string expected(const std::string& input, const ConversionOptions& o) {
    std::string s;
    for (char c : input)
        if (!((c == '\r' && o.removeCR) || (c == '\n' && o.removeLF))) s += c;
    std::string out;
    auto other = [&](char c) {
        if (c == '\t' && o.tabLineBreaks >= 0)
            out.append(o.tabLineBreaks, '\n');
        else if (c == '\t' && o.tabSpaces >= 0)
            out.append(o.tabSpaces, ' ');
        else
            out += c;
    };
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    if (o.singleBreakSpaces < 0) {
        for (char c : s) {
            if (c == '\r' && o.convertCR)
                out += '\n';
            else if (c != '\0')
                other(c);
        }
        return out;
    }
    for (size_t i = 0; i < s.size();) {
        if (!isBreak(s[i])) {
            other(s[i++]);
            continue;
        }
        size_t j = i;
        while (j < s.size() && isBreak(s[j])) ++j;
        int breaks = 0;
        for (size_t k = i; k < j; ++k, ++breaks)
            if (!o.convertCR && s[k] == '\r' && k + 1 < j && s[k + 1] == '\n') ++k;
        if (breaks >= 2) {
            for (size_t k = i; k < j; ++k) out += s[k] == '\r' && o.convertCR ? '\n' : s[k];
        } else if (j < s.size()) {
            out.append(o.singleBreakSpaces, ' ');
        }
        i = j;
    }
    return out;
}

struct TextRun {
    StepResult result;
    std::string text;
};

TextRun runText(TestHost& host, const std::string& input, const ConversionOptions& options) {
    host.setFile("in.txt", input);
    const HostCallbacks* cb = host.callbacks();
    ConversionRequest request;
    request.host = cb;
    request.options = options;
    FileHandle source = cb->open(cb->userData, "in.txt", 0);
    FileHandle text = cb->openTemp(cb->userData);
    TextRun run{convertPlainText(request.host, request.options, source, text), host.contents(text)};
    cb->close(cb->userData, text);
    cb->close(cb->userData, source);
    EXPECT_EQ(host.liveBlocks(), 0);
    EXPECT_EQ(host.openHandles(), 0);
    return run;
}

TEST(PlainText, RandomTextsAcrossBlocksMatchTheOptions) {
    std::mt19937 rng(20240611);
    const char alphabet[] = {'a', 'b', ' ', '\r', '\n', '\r', '\n', '\t', '\0', '\xe9'};
    const int32_t counts[] = {-1, 0, 1, 3};
    for (int round = 0; round < 60; ++round) {
        std::string input;
        // A few texts longer than a read and than the output buffer.
        const size_t length = (round < 4 ? 140000 : 9000) + rng() % 4000;
        while (input.size() < length) input += alphabet[rng() % sizeof alphabet];
        input[4095] = '\r';  // a CR LF pair across the first block boundary
        input[4096] = '\n';
        if (round < 4) {
            input[65535] = '\r';  // and across the first read boundary
            input[65536] = '\n';
        }
        ConversionOptions o;
        o.removeCR = rng() % 4 == 0;
        o.removeLF = rng() % 4 == 0;
        o.convertCR = rng() % 2;
        o.singleBreakSpaces = counts[rng() % 4];
        o.tabLineBreaks = counts[rng() % 4];
        o.tabSpaces = counts[rng() % 4];
        SCOPED_TRACE(round);
        TestHost host;
        const TextRun run = runText(host, input, o);
        ASSERT_EQ(run.result, StepResult::Done);
        ASSERT_EQ(run.text, expected(input, o));
    }
}

TEST(PlainText, ReportsPercentPerBlock) {
    TestHost host;
    EXPECT_EQ(runText(host, std::string(10000, 'x'), {}).result, StepResult::Done);
    std::vector<int32_t> percents;
    for (const ProgressEvent& e : host.progress) {
        EXPECT_EQ(e.kind, Percent);
        percents.push_back(e.percent);
    }
    EXPECT_EQ(percents, (std::vector<int32_t>{40, 81, 100}));

    TestHost silent;
    silent.mutableCallbacks()->progress = nullptr;
    const TextRun run = runText(silent, std::string(5000, 'y'), {});
    EXPECT_EQ(run.result, StepResult::Done);
    EXPECT_EQ(run.text, std::string(5000, 'y'));
}

TEST(PlainText, EmptySourceWritesNothing) {
    TestHost host;
    const TextRun run = runText(host, "", {.singleBreakSpaces = 1});
    EXPECT_EQ(run.result, StepResult::Done);
    EXPECT_EQ(run.text, "");
    EXPECT_EQ(host.writeCalls, 0);
    EXPECT_TRUE(host.progress.empty());
}

// Bytes, and UTF-8 whose pre-scan reads the whole source before the text.
TEST(PlainText, EveryFailedCallFailsCleanly) {
    for (const char* word : {"text", "t\xC3\xA9xt"}) {
        SCOPED_TRACE(word);
        std::string input;
        for (int k = 0; k < 250; ++k) input += std::string("line\r\nof ") + word + "\tand\n\nmore ";
        const ConversionOptions options{.singleBreakSpaces = 1, .tabSpaces = 2};
        TestHost clean;
        ASSERT_EQ(runText(clean, input, options).result, StepResult::Done);

        sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                    [&](TestHost& host, const FaultKind& k, int) {
                        EXPECT_EQ(runText(host, input, options).result,
                                  k.isCancel() ? StepResult::Canceled : StepResult::Failed);
                    });
    }
}

std::string documentBytes(uint32_t cp) {
    uint8_t out[kMaxReplacement];
    const uint32_t n = documentBytesOf(cp, out);
    return std::string(reinterpret_cast<const char*>(out), n);
}

// A text in UTF-8 or UTF-16 arrives as document text before the options
// see it; any other text arrives as its bytes.
TEST(PlainText, UnicodeTextsAreTranscodedBeforeTheOptions) {
    const std::string cafe = "caf\xC3\xA9\tbar\r\nnext\xE2\x80\x94line\n\nend";
    const std::string cafeDoc = "caf\xE9\tbar\r\nnext\x97line\n\nend";
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"UTF-8", cafe, cafeDoc},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + cafe, cafeDoc},
        {"marked, malformed inside",
         "\xEF\xBB\xBF"
         "a\xE9"
         "b\xC3",
         "a?b?"},
        {"marked ASCII", "\xEF\xBB\xBFplain", "plain"},
        {"UTF-16LE", std::string("\xFF\xFEZ\0\xEB\0\t\0\x3D\xD8\x00\xDE\x60\x26\0\xD8", 16),
         "Z\xEB\t" + documentBytes(0x1F600) + "\x90?"},
        {"UTF-16BE", std::string("\xFE\xFF\0Z\0\xEB\0\n\xDC\x00\0x", 12), "Z\xEB\n?x"},
        // Not UTF-8 by the test: the bytes stay.
        {"Windows-1252", "caf\xE9\tbar", "caf\xE9\tbar"},
        {"ASCII", "plain\ttext", "plain\ttext"},
        {"valid until the last byte", cafe + "\xC3", cafe + "\xC3"},
        {"a mark not at the start", "a\xEF\xBB\xBF\xE9", "a\xEF\xBB\xBF\xE9"},
    };
    const ConversionOptions withOptions{.singleBreakSpaces = 1, .tabSpaces = 4};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const ConversionOptions& o : {ConversionOptions{}, withOptions}) {
            TestHost host;
            const TextRun run = runText(host, c.in, o);
            ASSERT_EQ(run.result, StepResult::Done);
            EXPECT_EQ(run.text, expected(c.out, o));
        }
    }
}

// Every split of a character across the 4096-byte block boundary, in both
// encodings, with the mark's bytes in front.
TEST(PlainText, ACharacterSplitAcrossTheBlockBoundaryArrivesWhole) {
    const struct {
        std::string mark, character, document;
    } cases[] = {
        {"", "\xC3\xA9", "\xE9"},
        {"", "\xE2\x82\xAC", "\x80"},
        {"", "\xE2\x99\xA0", "\x90"},  // the spade keeps the document's byte
        {"", "\xF0\x9F\x98\x80", documentBytes(0x1F600)},
        {"\xEF\xBB\xBF", "\xE2\x80\x93", "\x96"},
        // UTF-16 after its even mark splits only between the surrogates.
        {"\xFF\xFE", std::string("\x3D\xD8\x00\xDE", 4), documentBytes(0x1F600)},
        {"\xFE\xFF", std::string("\xD8\x3D\xDE\x00", 4), documentBytes(0x1F600)},
    };
    for (const auto& c : cases) {
        const bool utf16 = c.mark.size() == 2;
        const std::string unit =
            utf16 ? (c.mark == "\xFF\xFE" ? std::string("a\0", 2) : std::string("\0a", 2)) : "a";
        int splits = 0;
        for (size_t before = 1; before < c.character.size(); ++before) {
            // Fill so that the block boundary falls `before` bytes into the character.
            const size_t fill = 4096 - c.mark.size() - before;
            if (fill % unit.size() != 0) continue;
            std::string in = c.mark;
            for (size_t k = 0; k < fill / unit.size(); ++k) in += unit;
            in += c.character + unit;
            ++splits;
            TestHost host;
            const TextRun run = runText(host, in, {});
            ASSERT_EQ(run.result, StepResult::Done);
            EXPECT_EQ(run.text, std::string(fill / unit.size(), 'a') + c.document + "a")
                << "split after " << before << " of " << c.character.size();
        }
        EXPECT_GT(splits, 0);
    }
}

// A book in UTF-8, its marked twin and UTF-16 copies made by iconv, each
// converted whole and read back from the document, against Python's own
// decoding mapped through the table.
TEST(PlainText, ABookInUnicodeReadsAsPythonMapsIt) {
    NORVO_REQUIRE(commandSucceeds("command -v iconv && command -v python3"), "iconv and python3");
    test::TempFolder dir("unicode-book");
    ASSERT_TRUE(dir.ok());
    const std::string book = readFile(NORVO_SOURCE_DIR "/tests/textinput/data/unicode_book.txt");
    ASSERT_FALSE(book.empty());
    std::string text;  // long enough to cross several blocks
    for (int k = 0; k < 4; ++k) text += book + "\r\n\t";
    writeFile(dir / "utf8.txt", text);
    writeFile(dir / "marked.txt", "\xEF\xBB\xBF" + text);
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16LE " + dir / "utf8.txt" + " > " + dir / "le").c_str()),
              0);
    ASSERT_EQ(std::system(("iconv -f UTF-8 -t UTF-16BE " + dir / "utf8.txt" + " > " + dir / "be").c_str()),
              0);
    writeFile(dir / "utf16le.txt", "\xFF\xFE" + readFile(dir / "le"));
    writeFile(dir / "utf16be.txt", "\xFE\xFF" + readFile(dir / "be"));

    const ConversionOptions withOptions{.singleBreakSpaces = 2, .tabLineBreaks = 3};
    for (const char* name : {"utf8.txt", "marked.txt", "utf16le.txt", "utf16be.txt"}) {
        SCOPED_TRACE(name);
        const std::string source = dir / name;
        ASSERT_EQ(
            std::system(("python3 " NORVO_SOURCE_DIR "/tests/textinput/document_text.py " NORVO_SOURCE_DIR
                         "/data/cp1252-fallback.tsv " +
                         source + " " + source + ".expected")
                            .c_str()),
            0);
        const std::string independent = readFile(source + ".expected");
        ASSERT_GT(independent.size(), 4096u);
        EXPECT_EQ(independent.find("\xC3"), std::string::npos);  // nothing of UTF-8 is left in it
        for (const ConversionOptions& o : {ConversionOptions{}, withOptions}) {
            TestHost host;
            host.setFile("book", readFile(source));
            ConversionRequest request = host.requestFor("book", "out.pdb", "Book");
            request.options = o;
            ASSERT_EQ(convertDocument(request), Success);
            EXPECT_EQ(host.leftovers(), "");
            const ReadDocument d = readDocument(host.file("out.pdb"));
            ASSERT_EQ(d.error, "");
            EXPECT_EQ(d.text, expected(independent, o));
        }
    }
}

}  // namespace
}  // namespace norvo::test
