/*
 * Checks how command-line arguments become settings and which settings are then refused. Parsing
 * cases go through parseArguments with memory streams in place of real output, and the result is
 * compared as text with default settings that the case has altered. Another test follows numbers
 * that are read only in part, whose warnings go to a second stream. The check cases pass parsed
 * settings on to settingsError, which returns one message or null. The last test calls parseNumber
 * directly for signs, blanks and overflow.
 */
#include "frontend/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace norvo::test {
namespace {

// Collects what is printed to a FILE*.
class Captured {
public:
    Captured() : file_(open_memstream(&buf_, &size_)) {}
    // The stream must be closed before the buffer is freed, because fclose still flushes into it.
    // The buffer comes from malloc and belongs to the caller, hence free.
    ~Captured() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(buf_);
    }
    FILE* file() { return file_; }
    // The flush is what brings buf_ and size_ up to date. The text is copied because a later write
    // may move the buffer.
    std::string text() {
        std::fflush(file_);
        return std::string(buf_, size_);
    }

private:
    // These two stand before file_ because members are initialized in declaration order: their
    // defaults must be in place before open_memstream receives their addresses, or they could
    // overwrite what it stored.
    char* buf_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

// Every field of the settings, so that a mismatch names the field.
std::string describe(const Settings& s) {
    const ConversionOptions& o = s.options;
    std::ostringstream d;
    d << "forceText=" << o.forceText << " removeCR=" << o.removeCR << " removeLF=" << o.removeLF
      << " convertCR=" << o.convertCR << " singleBreakSpaces=" << o.singleBreakSpaces
      << " tabLineBreaks=" << o.tabLineBreaks << " tabSpaces=" << o.tabSpaces
      << " maxLinkDepth=" << o.maxLinkDepth << " listUnresolvedLinks=" << o.listUnresolvedLinks
      << " softPageBoundaries=" << o.softPageBoundaries << " includeImages=" << o.includeImages
      << " scaleImages=" << o.scaleImages << " maxImageWidth=" << o.maxImageWidth
      << " improveContrast=" << o.improveContrast << " ditherImages=" << o.ditherImages
      << " includeAltText=" << o.includeAltText << " showHelp=" << s.showHelp
      << " forceOverwrite=" << s.forceOverwrite << " source=" << s.sourceName.value_or("<none>")
      << " destination=" << s.destinationName.value_or("<none>")
      << " title=" << s.givenTitle.value_or("<none>");
    return d.str();
}

struct ParseCase {
    std::vector<std::string> args;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*expect)(Settings&);  // turns default settings into the expected ones
    std::string output;         // what parsing prints
};

// For cases whose arguments leave the default settings as they are, such as dropped options or an
// explicit default value.
void none(Settings&) {}

// Names a case by its arguments (in characters a test name may hold).
std::string label(const std::vector<std::string>& args) {
    std::string l;
    for (const std::string& a : args) {
        // A blank stands only between arguments; one inside an argument becomes '_'. The single
        // argument "-sLB 12x" therefore prints as "-sLB_12x".
        if (!l.empty()) l += ' ';
        for (char c : a) l += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    }
    return l;
}

void PrintTo(const ParseCase& c, std::ostream* os) { *os << label(c.args); }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, SetsFieldsAndReportsDroppedArguments) {
    const ParseCase& c = GetParam();
    Captured out;
    // Only the stream passed here is compared with the case's output. Warnings about numbers go
    // elsewhere, which is why "-sLBx" expects no output although its value is read as 0.
    Settings got = parseArguments(c.args, out.file());
    Settings want;
    c.expect(want);
    EXPECT_EQ(describe(got), describe(want));
    EXPECT_EQ(out.text(), c.output);
}

// A count option without a value sets its own default: 1 for -sLB, 2 for -tLB, 8 for -tS, even
// after an earlier value. A bare -d differs: after "-d2" the depth stays 2.
INSTANTIATE_TEST_SUITE_P(
    Options, ParseTest,
    ::testing::Values(
        // Counts: explicit -1 is "off"; no digits give 0; later options win.
        ParseCase{{"-sLB-1", "-tLB-1", "-tS-1"}, none, ""},
        ParseCase{{"-sLB-2"}, [](Settings& s) { s.options.singleBreakSpaces = -2; }, ""},
        ParseCase{{"-sLB"}, [](Settings& s) { s.options.singleBreakSpaces = 1; }, ""},
        ParseCase{{"-sLBx"}, [](Settings& s) { s.options.singleBreakSpaces = 0; }, ""},
        ParseCase{{"-sLB 12x"}, [](Settings& s) { s.options.singleBreakSpaces = 12; }, ""},
        ParseCase{{"-tLB3", "-tS4"},
                  [](Settings& s) {
                      // Parsing accepts both tab options together; refusing the pair is left to
                      // settingsError.
                      s.options.tabLineBreaks = 3;
                      s.options.tabSpaces = 4;
                  },
                  ""},
        ParseCase{{"-tLB", "-tLB5"}, [](Settings& s) { s.options.tabLineBreaks = 5; }, ""},
        ParseCase{{"-tLB"}, [](Settings& s) { s.options.tabLineBreaks = 2; }, ""},
        ParseCase{{"-tS4", "-tS"}, [](Settings& s) { s.options.tabSpaces = 8; }, ""},
        ParseCase{{"-d"}, none, ""}, ParseCase{{"-dx"}, [](Settings& s) { s.options.maxLinkDepth = 0; }, ""},
        ParseCase{{"-d2", "-d"}, [](Settings& s) { s.options.maxLinkDepth = 2; }, ""},
        // Images.
        ParseCase{{"-I"}, [](Settings& s) { s.options.includeImages = 1; }, ""},
        ParseCase{{"-Is70000"},
                  [](Settings& s) {
                      // A width above 65535 is clamped, so 70000 gives 65535. Giving a width also
                      // turns on images and scaling.
                      s.options.includeImages = s.options.scaleImages = 1;
                      s.options.maxImageWidth = 65535;
                  },
                  ""},
        ParseCase{{"-Is0"},
                  [](Settings& s) {
                      // Zero is kept as a width of its own and does not turn scaling off.
                      s.options.includeImages = s.options.scaleImages = 1;
                      s.options.maxImageWidth = 0;
                  },
                  ""},
        ParseCase{
            {"-Is300", "-Is"}, [](Settings& s) { s.options.includeImages = s.options.scaleImages = 1; }, ""},
        ParseCase{{"-Isx"}, none, "Unrecognized option ignored: -Isx\n"},
        ParseCase{{"-Ialt"}, [](Settings& s) { s.options.includeAltText = 1; }, ""},
        ParseCase{{"-Is300", "-Idefault"},
                  [](Settings& s) {
                      // The width isn't set here because -Idefault drops the earlier 300 and
                      // returns to the default width, as a bare "-Is" does. The word must match in
                      // full: "-Ide" counts as "-Id" and turns on dithering only.
                      ConversionOptions& o = s.options;
                      o.includeImages = o.includeAltText = o.scaleImages = o.improveContrast =
                          o.ditherImages = 1;
                  },
                  ""},
        ParseCase{{"-Ide"}, [](Settings& s) { s.options.includeImages = s.options.ditherImages = 1; }, ""},
        ParseCase{{"-Icx"}, [](Settings& s) { s.options.includeImages = s.options.improveContrast = 1; }, ""},
        ParseCase{
            {"-Ial", "-IS"}, none, "Unrecognized option ignored: -Ial\nUnrecognized option ignored: -IS\n"},
        // Flags; the rest of these arguments is ignored.
        ParseCase{{"-yes", "-Tx", "-U", "-S", "-cr", "-rCR", "-rLF"},
                  [](Settings& s) {
                      // "-yes" works as "-y" because trailing letters are ignored. -rCR and -rLF
                      // are stricter: they must match exactly, so "-rCRx" is reported as
                      // unrecognized.
                      s.forceOverwrite = 1;
                      ConversionOptions& o = s.options;
                      o.forceText = o.listUnresolvedLinks = o.softPageBoundaries = o.convertCR = 1;
                      o.removeCR = o.removeLF = 1;
                  },
                  ""},
        ParseCase{{"-?x"}, [](Settings& s) { s.showHelp = 1; }, ""},
        ParseCase{{"-help"}, [](Settings& s) { s.showHelp = 1; }, ""},
        ParseCase{{"-rcr", "-rCRx", "-r", "-", "-x", "-H", "-sL", "-t"},
                  none,
                  "Unrecognized option ignored: -rcr\nUnrecognized option ignored: -rCRx\n"
                  "Unrecognized option ignored: -r\nUnrecognized option ignored: -\n"
                  "Unrecognized option ignored: -x\nUnrecognized option ignored: -H\n"
                  "Unrecognized option ignored: -sL\nUnrecognized option ignored: -t\n"},
        // Titles and names.
        ParseCase{{"-iThe Great American Novel"},
                  [](Settings& s) { s.givenTitle = "The Great American Novel"; },
                  ""},
        ParseCase{{"-iOld", "-i"}, [](Settings& s) { s.givenTitle = ""; }, ""},
        ParseCase{{"in.txt", "-y", "out.pdb", "third", "fourth"},
                  [](Settings& s) {
                      // Arguments that aren't options fill the source first and then the
                      // destination, even with an option between them. Further ones are reported
                      // and dropped.
                      s.sourceName = "in.txt";
                      s.destinationName = "out.pdb";
                      s.forceOverwrite = 1;
                  },
                  "Extra parameter ignored: third\nExtra parameter ignored: fourth\n"}));

// A number that is not read in full keeps the value of its leading digits,
// and says so on the warnings stream.
TEST(ParseArguments, WarnsOfNumbersNotReadInFull) {
    const struct {
        std::string arg;
        int32_t value;  // of the option's field
        // Empty when the number was read to its end or the option had none. Leading blanks and a
        // sign belong to a number, so "-d 7" and "-tLB+2" give no warning.
        std::string warning;
    } cases[] = {
        {"-dabc", 0, "norvoc32: -dabc: \"abc\" is not a decimal number; read as 0\n"},
        {"-d0x10", 0, "norvoc32: -d0x10: \"0x10\" is not a decimal number; read as 0\n"},
        {"-sLBabc", 0, "norvoc32: -sLBabc: \"abc\" is not a decimal number; read as 0\n"},
        {"-tLB3x", 3, "norvoc32: -tLB3x: \"3x\" is not a decimal number; read as 3\n"},
        {"-tS-", 0, "norvoc32: -tS-: \"-\" is not a decimal number; read as 0\n"},
        {"-Is12x", 12, "norvoc32: -Is12x: \"12x\" is not a decimal number; read as 12\n"},
        {"-d 7", 7, ""},
        {"-d-3", -3, ""},
        {"-tLB+2", 2, ""},
        {"-Is300", 300, ""},
        {"-d", -1, ""},
    };
    for (const auto& c : cases) {
        // Both streams are new in each round, so that one case's text cannot show up in the next.
        Captured out, warnings;
        const ConversionOptions o = parseArguments({c.arg}, out.file(), warnings.file()).options;
        // The option's letters select the field to compare. Both tab options start with "-t", so
        // their third character decides: 'S' means spaces, otherwise line breaks. A new kind of
        // option in the table needs its own branch here.
        const int32_t value = c.arg[1] == 'd'   ? o.maxLinkDepth
                              : c.arg[1] == 's' ? o.singleBreakSpaces
                              : c.arg[1] == 'I' ? static_cast<int32_t>(o.maxImageWidth)
                              : c.arg[2] == 'S' ? o.tabSpaces
                                                : o.tabLineBreaks;
        EXPECT_EQ(value, c.value) << c.arg;
        EXPECT_EQ(warnings.text(), c.warning) << c.arg;
        EXPECT_EQ(out.text(), "") << c.arg;
    }
}

struct CheckCase {
    std::vector<std::string> args;
    const char* message;  // null: every check passes
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << label(c.args); }

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, FirstFailingCheckGivesItsMessage) {
    Captured out;
    // The parsed settings are a temporary that is gone after this statement, so the message must
    // not point into them.
    const char* got = settingsError(parseArguments(GetParam().args, out.file()));
    if (GetParam().message == nullptr) {
        // The streamed pointer is evaluated only when the check fails, and then it isn't null.
        EXPECT_EQ(got, nullptr) << got;
    } else {
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, GetParam().message);
    }
}

// The messages stand in the order of the checks. A missing source is reported before a bad -sLB
// count, and that before the use of both tab options, which in turn comes before a tab count out
// of range.
const char* const kNoSource = "Error: You must specify a source file name.\n";
const char* const kSingleBreak = "Error: The single line break to space count must be between 0 and 9999.\n";
const char* const kTwoTabOptions = "Error: You may only use one of the tab conversion options.\n";
const char* const kTabBreaks = "Error: The tab to line break count must be between 0 and 9999.\n";
const char* const kTabSpaces = "Error: The tab to space count must be between 0 and 9999.\n";

// Both ends of the range are covered: 0 and 9999 pass, 10000 fails. A count of -1 means off, so
// "-tLB-1" with "-tS-1" doesn't count as using both tab options, while "-tLB-5" with "-tS4" does.
// 99999999999 is held at the 32-bit maximum and so still fails as too large instead of wrapping
// into the range.
INSTANTIATE_TEST_SUITE_P(Checks, CheckTest,
                         ::testing::Values(CheckCase{{"-y", "-sLB-2"}, kNoSource},
                                           CheckCase{{"a", "-sLB-2", "-tLB3", "-tS4"}, kSingleBreak},
                                           CheckCase{{"a", "-sLB10000"}, kSingleBreak},
                                           CheckCase{{"a", "-sLB99999999999"}, kSingleBreak},
                                           CheckCase{{"a", "-tLB-5", "-tS4"}, kTwoTabOptions},
                                           CheckCase{{"a", "-tLB10000"}, kTabBreaks},
                                           CheckCase{{"a", "-tS-2"}, kTabSpaces},
                                           CheckCase{{"a", "-sLB0", "-tLB9999"}, nullptr},
                                           CheckCase{{"a", "-sLB9999", "-tS0"}, nullptr},
                                           CheckCase{{"a", "-sLB-1", "-tLB-1", "-tS-1"}, nullptr}));

// Leading blanks and one sign are accepted, and reading stops at the first character that isn't a
// digit: "  +12x" gives 12. Without digits the result is 0. Values beyond 32 bits stop at the
// nearest limit, which the range checks in settingsError rely on.
TEST(ParseNumber, ReadsLikeADecimalInteger) {
    EXPECT_EQ(parseNumber("  +12x"), 12);
    EXPECT_EQ(parseNumber("\t-7"), -7);
    EXPECT_EQ(parseNumber("x1"), 0);
    EXPECT_EQ(parseNumber(""), 0);
    EXPECT_EQ(parseNumber("-"), 0);
    EXPECT_EQ(parseNumber("99999999999"), INT32_MAX);
    EXPECT_EQ(parseNumber("-99999999999"), INT32_MIN);
}

}  // namespace
}  // namespace norvo::test
