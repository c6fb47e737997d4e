// The lexer's character source: blocks, pushBack, the string interlude, the
// progress hook and host failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/html/lexer_fixture.h"

namespace norvo::test {
namespace {

std::string pattern(uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

std::string take(ParseContext* c, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        const int ch = readChar(&c->source);
        if (ch == kEnd) break;
        s += static_cast<char>(ch);
    }
    return s;
}

TEST(CharSource, EachBlockIsOneSeekAndOneRead) {
    const std::string page = pattern(2500);
    PageReader r(page);
    const int seeks = r.host().seekCalls, reads = r.host().readCalls;
    EXPECT_EQ(r.rest(), page);
    EXPECT_EQ(readChar(&r.ctx()->source), kEnd);  // the end stays the end, asking nothing
    EXPECT_EQ(r.host().seekCalls - seeks, 3);
    EXPECT_EQ(r.host().readCalls - reads, 3);
}

TEST(CharSource, PushBackAcrossBlockEdgesAndAfterTheEnd) {
    const std::string page = pattern(3000);
    PageReader r(page);
    ParseContext* c = r.ctx();
    EXPECT_EQ(take(c, 1030), page.substr(0, 1030));
    pushBack(&c->source, 10);  // within the block
    EXPECT_EQ(take(c, 10), page.substr(1020, 10));
    pushBack(&c->source, 12);  // back into the first block
    EXPECT_EQ(take(c, 20), page.substr(1018, 20));
    EXPECT_EQ(take(c, 1062), page.substr(1038, 1062));  // now at 2100
    pushBack(&c->source, 1500);                         // two blocks back
    EXPECT_EQ(take(c, 3), page.substr(600, 3));
    EXPECT_EQ(r.rest(), page.substr(603));
    EXPECT_EQ(readChar(&c->source), kEnd);
    pushBack(&c->source, 5);  // the end is not a character
    EXPECT_EQ(r.rest(), page.substr(2995));
    EXPECT_EQ(readChar(&c->source), kEnd);
}

TEST(CharSource, StringInterludeResumesTheFileAfterTheLastByteRead) {
    const std::string page = "abcdefgh";
    atEverySplit(page, [](PageReader& r) {
        ParseContext* c = r.ctx();
        EXPECT_EQ(take(c, 3), "abc");
        beginString(&c->source, "xyz");
        EXPECT_EQ(take(c, 9), "xyz");
        EXPECT_EQ(readChar(&c->source), kEnd);
        pushBack(&c->source, 2);
        EXPECT_EQ(take(c, 9), "yz");
        endString(&c->source);
        EXPECT_EQ(r.rest(), "defgh");
    });
    // A string longer than a block, pushed back across its own block edge.
    const std::string text = pattern(2100);
    PageReader r("ab");
    ParseContext* c = r.ctx();
    EXPECT_EQ(take(c, 1), "a");
    beginString(&c->source, text.c_str());
    EXPECT_EQ(take(c, 1100), text.substr(0, 1100));
    pushBack(&c->source, 200);
    EXPECT_EQ(take(c, 5000), text.substr(900));
    endString(&c->source);
    EXPECT_EQ(r.rest(), "b");
}

TEST(CharSource, PositionsAndRestart) {
    const std::string page = pattern(2100);
    PageReader r(page);
    ParseContext* c = r.ctx();
    take(c, 1500);
    EXPECT_EQ(sourcePosition(&c->source), 1500u);
    restartAt(&c->source, 10);  // outside the block at hand
    EXPECT_EQ(take(c, 4), page.substr(10, 4));
    restartAt(&c->source, 1030);
    take(c, 2);
    restartAt(&c->source, 1024);  // inside it
    EXPECT_EQ(take(c, 3), page.substr(1024, 3));
    restartAt(&c->source, 2100);
    EXPECT_EQ(readChar(&c->source), kEnd);
}

struct HookLog {
    std::vector<int32_t> percents;
    int32_t cancelAt = 0;  // 1-based call that answers 1
};

int32_t hook(void* arg, int32_t percent) {
    auto* log = static_cast<HookLog*>(arg);
    log->percents.push_back(percent);
    return static_cast<int32_t>(log->percents.size()) == log->cancelAt ? 1 : 0;
}

TEST(CharSource, ProgressHookBeforeEveryBlockAndCancel) {
    const std::string page = pattern(3000);
    {
        PageReader r(page);
        HookLog log;
        r.ctx()->source.progressHook = hook;
        r.ctx()->source.progressArg = &log;
        EXPECT_EQ(r.rest(), page);
        EXPECT_EQ(log.percents, (std::vector<int32_t>{0, 34, 68}));
        EXPECT_EQ(r.ctx()->source.canceled, 0u);
    }
    {
        PageReader r(page);
        HookLog log;
        log.cancelAt = 2;
        r.ctx()->source.progressHook = hook;
        r.ctx()->source.progressArg = &log;
        EXPECT_EQ(r.rest(), page.substr(0, 1024));
        EXPECT_EQ(r.ctx()->source.canceled, 1u);
        pushBack(&r.ctx()->source, 4);
        EXPECT_EQ(r.rest(), page.substr(1020, 4));
        EXPECT_EQ(readChar(&r.ctx()->source), kEnd);
        EXPECT_EQ(log.percents.size(), 2u);  // a cancelled page asks no more
    }
}

// A failed seek or read ends the input where it happened, for good: what
// was delivered is a prefix of the page, and later reads (even after a
// pushBack into what was read) never skip ahead.
TEST(CharSource, HostFailuresEndTheInput) {
    const std::string page = pattern(3000);
    for (int which = 0; which < 2; ++which) {
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE((which == 0 ? "seek " : "read ") + std::to_string(n));
            PageReader r(page);
            TestHost& h = r.host();
            (which == 0 ? h.failSeek : h.failRead) = (which == 0 ? h.seekCalls : h.readCalls) + n;
            const std::string got = r.rest();
            EXPECT_EQ(got, page.substr(0, 1024 * (n - 1)));
            EXPECT_EQ(readChar(&r.ctx()->source), kEnd);
            if (!got.empty()) {
                pushBack(&r.ctx()->source, 2);
                EXPECT_EQ(r.rest(), got.substr(got.size() - 2));
            }
        }
    }
}

TEST(CharSource, NoFileAndEmptyFile) {
    CharSource s{};
    TestHost host;
    s.host = host.callbacks();
    EXPECT_EQ(readChar(&s), kEnd);
    EXPECT_EQ(skipSpace(&s), kEnd);
    PageReader r("");
    EXPECT_EQ(readChar(&r.ctx()->source), kEnd);
    PageReader w(" \t\r\n\x0B\x0C x");
    EXPECT_EQ(skipSpace(&w.ctx()->source), 'x');
}

}  // namespace
}  // namespace norvo::test
