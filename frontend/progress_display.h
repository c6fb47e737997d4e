// The console progress display. A step announcement scrolls up as a line of
// its own; below it one line is rewritten in place (a carriage return goes
// back to its start): a page name indented by five columns, an image name
// after the current percentage, and each new percentage written over the
// first five columns. Every report is flushed at once.
#pragma once

#include <cstdint>
#include <cstdio>

namespace norvo {

// Names longer than this are shown as their first 35 characters, "..." and
// their last 36.
constexpr size_t kMaxShownNameLength = 74;

class ProgressDisplay {
public:
    explicit ProgressDisplay(FILE* out) : out_(out) {}

    // Forgets the percentage shown, as at the start of a conversion.
    void reset() { lastPercent_ = -1; }

    // Shows one progress report (kind and data as the host table's progress
    // slot receives them). Unknown kinds show nothing.
    void report(int kind, const void* data);

    // The percentage last shown, or -1 when the current line shows none.
    int32_t lastPercent() const { return lastPercent_; }

private:
    void showName(const char* name);

    FILE* out_;
    int32_t lastPercent_ = -1;
};

}  // namespace norvo
