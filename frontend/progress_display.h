// The console progress display. A step announcement scrolls up as a line of
// its own; below it one line is rewritten in place (a carriage return goes
// back to its start): a page name indented by five columns, an image name
// after the current percentage, and each new percentage written over the
// first five columns. Every report is flushed at once, unless the display
// is told to gather them (the console does off a terminal): then step lines
// are, and other reports once 50 ms have passed since the last flush, so a
// site of thousands of pages is not told to its log one system call per
// page.
//
// On a terminal, a line that is rewritten in place is blanked before a step
// line or the final message takes its place, so that neither continues the
// longer text left on it (a page name); elsewhere the output is exactly the
// reports' own, as a transcript.
#pragma once

#include <chrono>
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

    // Whether the output is a terminal (see the head of this file).
    void setTerminal(bool terminal) { terminal_ = terminal; }

    // Whether reports other than step lines are flushed at most every 50 ms.
    void setGathering(bool gathering) { gathering_ = gathering; }

    // The current line holds text that the next output starts over (the
    // cursor is back at its start): the cancel hint, a name, a percentage.
    void holdLine() { held_ = true; }

    // On a terminal, blanks a held line; nothing elsewhere.
    void clearHeldLine();

    // Shows one progress report (kind and data as the host table's progress
    // slot receives them). Unknown kinds show nothing.
    void report(int kind, const void* data);

    // The percentage last shown, or -1 when the current line shows none.
    int32_t lastPercent() const { return lastPercent_; }

private:
    void showName(const char* name);
    void flush(bool now);

    FILE* out_;
    std::chrono::steady_clock::time_point lastFlush_{};
    int32_t lastPercent_ = -1;
    bool terminal_ = false;
    bool gathering_ = false;
    bool held_ = false;
};

}  // namespace norvo
