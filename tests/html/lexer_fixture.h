// A page on the test host with a ParseContext reading it, for the lexer's
// tests; and a driver that runs a check with the page's bytes placed at
// every position relative to a block boundary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/html/lexer.h"
#include "tests/support/test_host.h"

namespace norvo::test {

class PageReader {
public:
    // The file holds lead filler bytes and then page; the filler is read
    // away at once, so the page's byte 1024 - lead is the first of a block.
    explicit PageReader(const std::string& page, uint32_t lead = 0) : ctx_(new ParseContext()) {
        host_.setFile("page.htm", std::string(lead, '#') + page);
        const HostCallbacks* cb = host_.callbacks();
        handle_ = cb->open(cb->userData, "page.htm", 0);
        ctx_->host = cb;
        ctx_->source.host = cb;
        ctx_->text.host = cb;
        ctx_->source.sourceHandle = handle_;
        ctx_->source.sourceSize = static_cast<uint32_t>(cb->seek(cb->userData, handle_, 0, 2));
        for (uint32_t i = 0; i < lead; ++i) readChar(&ctx_->source);
    }
    ~PageReader() {
        if (handle_ != nullptr) host_.callbacks()->close(host_.callbacks()->userData, handle_);
    }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    ParseContext* ctx() { return ctx_.get(); }
    TestHost& host() { return host_; }

    // The rest of the page, read byte by byte.
    std::string rest() {
        std::string s;
        for (int ch; (ch = readChar(&ctx_->source)) != kEnd;) s += static_cast<char>(ch);
        return s;
    }

private:
    TestHost host_;
    std::unique_ptr<ParseContext> ctx_;
    FileHandle handle_ = nullptr;
};

// Runs check once with the page alone and once for every block boundary
// that can fall inside it (the boundary before page byte j, 1 <= j < size).
inline void atEverySplit(const std::string& page, const std::function<void(PageReader&)>& check) {
    const uint32_t size = static_cast<uint32_t>(page.size());
    for (uint32_t j = 0; j < size && j < kInputBlockSize; ++j) {
        const uint32_t lead = j == 0 ? 0 : kInputBlockSize - j;
        SCOPED_TRACE("block boundary before page byte " + std::to_string(j == 0 ? kInputBlockSize : j));
        PageReader r(page, lead);
        check(r);
        if (testing::Test::HasFailure()) return;  // one split's report is enough
    }
}

}  // namespace norvo::test
