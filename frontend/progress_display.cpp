/*
 * Turns progress reports into console text: step announcements scroll as lines, while names and
 * percentages overwrite one line that ends in a carriage return. report picks the output by kind,
 * and flush then decides whether it leaves the stream at once. Two fields carry state from one
 * report to the next: lastPercent_, which drops repeats and prefixes image names, and held_, which
 * tells clearHeldLine that text remains under the cursor.
 */
#include "frontend/progress_display.h"

#include <cstring>

#include "engine/core/host.h"

namespace norvo {

namespace {

// The step announcements, by kind 0..6.
const char* const kStepLines[] = {
    "Step 1 of 4: Parsing HTML page(s)...\n",
    "Step 2 of 4: Processing images(s)...\n",
    "Step 3 of 4: Processing formatting information...\n",
    "Step 4 of 4: Compressing text...                 \n",
    "Step 1 of 2: Preprocessing DOC file...\n",
    "Step 1 of 2: Preprocessing text file...\n",
    "Step 2 of 2: Compressing text...\n",
};

// Blanks the whole line (79 columns) and returns to its start.
const char kBlankLine[] = "                                                                               \r";

// 35 + 3 dots + 36 = 74, which is kMaxShownNameLength; with five columns in front, a name ends at
// column 79, the width kBlankLine clears. Change them together.
constexpr size_t kHeadLength = 35;
constexpr size_t kTailLength = 36;

}  // namespace

void ProgressDisplay::showName(const char* name) {
    // Written as bytes, never as a format: a "%" in a name is just a "%".
    if (name == nullptr) name = "";
    size_t len = std::strlen(name);
    if (len <= kMaxShownNameLength) {
        std::fwrite(name, 1, len, out_);
    } else {
        std::fwrite(name, 1, kHeadLength, out_);
        std::fputs("...", out_);
        std::fwrite(name + len - kTailLength, 1, kTailLength, out_);
    }
    std::fputc('\r', out_);
}

void ProgressDisplay::flush(bool now) {
    const auto t = std::chrono::steady_clock::now();
    // No timer backs this: text held back waits for a later report that flushes. A step passes now
    // as true and so carries out whatever was gathered before it.
    if (!now && gathering_ && t - lastFlush_ < std::chrono::milliseconds(50)) return;
    std::fflush(out_);
    lastFlush_ = t;
}

void ProgressDisplay::clearHeldLine() {
    if (terminal_ && held_) std::fputs(kBlankLine, out_);
    held_ = false;
}

void ProgressDisplay::report(int kind, const void* data) {
    bool step = false;
    switch (kind) {
        case ParseHtmlStep:
        case FormatStep:
        case CompressHtmlStep:
        case PreprocessDocStep:
        case PreprocessTextStep:
        case CompressTextStep:
            clearHeldLine();
            std::fputs(kStepLines[kind], out_);
            // Makes a following Percent report of 0 differ from the stored value, so that it is
            // shown.
            lastPercent_ = -1;
            step = true;
            break;
        case ProcessImagesStep:
            // Images show a percentage before their names from the start.
            clearHeldLine();
            std::fputs(kStepLines[kind], out_);
            // An image name that comes before a percentage reads "  0% "; a Percent report of 0
            // right after it counts as a repeat.
            lastPercent_ = 0;
            step = true;
            break;
        case ItemName:
            std::fputs(kBlankLine, out_);
            std::fputs("     ", out_);
            showName(static_cast<const char*>(data));
            lastPercent_ = -1;
            held_ = true;
            break;
        case ItemNameWithPercent:
            std::fputs(kBlankLine, out_);
            std::fprintf(out_, "%3d%% ", static_cast<int>(lastPercent_));
            showName(static_cast<const char*>(data));
            held_ = true;
            break;
        case Percent: {
            if (data == nullptr) return;
            int32_t percent = *static_cast<const int32_t*>(data);
            if (percent == lastPercent_) return;
            std::fprintf(out_, "%3d%%\r", static_cast<int>(percent));
            lastPercent_ = percent;
            held_ = true;
            break;
        }
        default:
            return;
    }
    flush(step);
}

}  // namespace norvo
