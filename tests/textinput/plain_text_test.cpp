#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/textinput/preprocessor.h"
#include "tests/support/fault_sweep.h"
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
        const size_t length = 9000 + rng() % 4000;
        while (input.size() < length) input += alphabet[rng() % sizeof alphabet];
        input[4095] = '\r';  // a CR LF pair across the first block boundary
        input[4096] = '\n';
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

TEST(PlainText, EveryFailedCallFailsCleanly) {
    std::string input;
    for (int k = 0; k < 250; ++k) input += "line\r\nof text\tand\n\nmore ";
    const ConversionOptions options{.singleBreakSpaces = 1, .tabSpaces = 2};
    TestHost clean;
    ASSERT_EQ(runText(clean, input, options).result, StepResult::Done);

    sweepFaults(clean, {kAllocFault, kSeekFault, kReadFault, kWriteFault, kCancel},
                [&](TestHost& host, const FaultKind& k, int) {
                    EXPECT_EQ(runText(host, input, options).result,
                              k.isCancel() ? StepResult::Canceled : StepResult::Failed);
                });
}

}  // namespace
}  // namespace norvo::test
