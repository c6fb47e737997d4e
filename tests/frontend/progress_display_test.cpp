/*
 * Feeds reports to a ProgressDisplay that writes to a memory stream, and compares the exact bytes,
 * carriage returns included. The display remembers the last percentage, which decides whether a
 * new one is printed and what an image name shows beside it. Step lines, page names and reset
 * change that memory, so the order of reports in each test matters.
 */
#include "frontend/progress_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/core/host.h"

namespace norvo::test {
namespace {

// Wipes 79 columns and returns to the first, enough for the longest item line: an indent of 5 and
// a name of 74.
const std::string kBlank = std::string(79, ' ') + "\r";

// A display on a memory stream. shown() reads the stream without flushing
// it, so it sees only what the display flushed itself.
class DisplayTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order: buf_ and size_ must come before file_, or
    // their initialisers would overwrite what open_memstream stored, and display needs file_
    // already open.
    DisplayTest() : file_(open_memstream(&buf_, &size_)), display(file_) {}
    ~DisplayTest() override {
        // The stream uses the buffer until it is closed, and freeing it is then left to the
        // caller.
        std::fclose(file_);
        std::free(buf_);
    }
    std::string shown() { return buf_ == nullptr ? std::string() : std::string(buf_, size_); }
    // The kind tells report how to read its untyped argument: a pointer to an int32_t here, a C
    // string for names, null for steps.
    void percent(int32_t p) { display.report(Percent, &p); }
    void name(int kind, const std::string& n) { display.report(kind, n.c_str()); }

private:
    char* buf_ = nullptr;
    size_t size_ = 0;
    FILE* file_;

protected:
    ProgressDisplay display;
};

struct StepCase {
    int kind;
    std::string line;
    // What lastPercent() gives after the step, when 42 was reported before it.
    int32_t lastPercent;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << "kind " << c.kind; }

class StepTest : public DisplayTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, PrintsTheStepLine) {
    percent(42);
    std::string before = shown();
    display.report(GetParam().kind, nullptr);
    // Cuts off what the 42 printed, leaving only the step's own bytes.
    EXPECT_EQ(shown().substr(before.size()), GetParam().line);
    EXPECT_EQ(display.lastPercent(), GetParam().lastPercent);
}

// Gathering, a report waits for the next flush unless it is a step line or
// 50 ms have passed since the last one; the bytes are the same in the end.
TEST_F(DisplayTest, GatheringFlushesStepLinesAtOnceAndTheRestAtMostEvery50Ms) {
    display.setGathering(true);
    display.report(CompressTextStep, nullptr);
    const std::string step = shown();
    EXPECT_EQ(step, "Step 2 of 2: Compressing text...\n");
    percent(1);
    name(ItemName, "a.html");
    EXPECT_EQ(shown(), step);
    // Waiting prints nothing by itself; the next report finds the 50 ms over and flushes the held
    // bytes along with its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    percent(2);
    EXPECT_EQ(shown(), step + "  1%\r" + kBlank + "     a.html\r" + "  2%\r");
}

// The image step starts at 0 and the other steps forget the percentage. The kinds 10 and -1 print
// nothing and leave 42 in place.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StepTest,
    ::testing::Values(StepCase{ParseHtmlStep, "Step 1 of 4: Parsing HTML page(s)...\n", -1},
                      StepCase{ProcessImagesStep, "Step 2 of 4: Processing images(s)...\n", 0},
                      StepCase{FormatStep, "Step 3 of 4: Processing formatting information...\n", -1},
                      StepCase{CompressHtmlStep, "Step 4 of 4: Compressing text...                 \n", -1},
                      StepCase{PreprocessDocStep, "Step 1 of 2: Preprocessing DOC file...\n", -1},
                      StepCase{PreprocessTextStep, "Step 1 of 2: Preprocessing text file...\n", -1},
                      StepCase{CompressTextStep, "Step 2 of 2: Compressing text...\n", -1},
                      StepCase{10, "", 42}, StepCase{-1, "", 42}));

TEST_F(DisplayTest, PageNameThenPercentagesOverItsIndent) {
    display.reset();
    display.report(ParseHtmlStep, nullptr);
    name(ItemName, "C:\\site\\index.htm");
    percent(0);
    // A percentage takes four columns, within the name's indent of five, so the name stays visible
    // behind it.
    percent(0);  // unchanged: not printed again
    percent(7);
    percent(100);
    name(ItemName, "b.htm");
    EXPECT_EQ(shown(), "Step 1 of 4: Parsing HTML page(s)...\n" + kBlank + "     C:\\site\\index.htm\r" +
                           "  0%\r" + "  7%\r" + "100%\r" + kBlank + "     b.htm\r");
    // The second page name dropped the 100, so the next page's first percentage prints whatever it
    // is.
    EXPECT_EQ(display.lastPercent(), -1);
}

TEST_F(DisplayTest, ImageNameFollowsTheLastPercentage) {
    display.report(ProcessImagesStep, nullptr);
    percent(0);  // already 0 after the step line: nothing
    name(ItemNameWithPercent, "a.gif");
    percent(50);
    name(ItemNameWithPercent, "b.gif");
    EXPECT_EQ(shown(), "Step 2 of 4: Processing images(s)...\n" + kBlank + "  0% a.gif\r" + " 50%\r" +
                           kBlank + " 50% b.gif\r");
    // Unlike a page name, an image name keeps the percentage: b.gif shows the 50 reported before
    // it.
    EXPECT_EQ(display.lastPercent(), 50);
}

TEST_F(DisplayTest, ImageNameWithoutPercentageShowsMinusOne) {
    display.reset();
    name(ItemNameWithPercent, "x.bmp");
    EXPECT_EQ(shown(), kBlank + " -1% x.bmp\r");
}

TEST_F(DisplayTest, LongNamesAreShortenedTo74Characters) {
    std::string n74;
    // The characters run from '!' to 'j', all different, so a cut in the wrong place shows up.
    for (int i = 0; i < 74; ++i) n74 += static_cast<char>('!' + i);
    std::string n75 = n74 + "~";
    name(ItemName, n74);
    name(ItemName, n75);
    // At 75 characters the name keeps its first 35 and last 36 around "...", which makes 74; the
    // four at 35 to 38 are lost.
    EXPECT_EQ(shown(), kBlank + "     " + n74 + "\r" + kBlank + "     " + n75.substr(0, 35) + "..." +
                           n75.substr(75 - 36) + "\r");
}

TEST_F(DisplayTest, PercentSignsInNamesArePrintedPlainly) {
    name(ItemName, "100%d%s%%.htm");
    EXPECT_EQ(shown(), kBlank + "     100%d%s%%.htm\r");
}

TEST_F(DisplayTest, ResetForgetsThePercentage) {
    percent(30);
    display.reset();
    // Without the reset this repeated 30 would print nothing.
    percent(30);
    EXPECT_EQ(shown(), " 30%\r 30%\r");
}

}  // namespace
}  // namespace norvo::test
