// The manual pages: they render without warnings, name every option each
// program's own usage text names, and are installed with both programs.

#include <cctype>
#include <set>
#include <string>

#include "tests/viewer/viewer_fixture.h"

namespace norvo::test {
namespace {

// The options a usage text names: words that start with one or two dashes.
std::set<std::string> optionsIn(const std::string& usage) {
    std::set<std::string> options;
    for (size_t i = 0; i < usage.size(); ++i) {
        // A dash counts only at the start of the text or after a space, | or [, so the inner dash
        // of a word such as read-only is no option.
        const bool starts =
            usage[i] == '-' && (i == 0 || std::isspace(static_cast<unsigned char>(usage[i - 1])) ||
                                usage[i - 1] == '|' || usage[i - 1] == '[');
        if (!starts) continue;
        size_t end = i + 1;
        if (end < usage.size() && usage[end] == '-') ++end;
        const size_t name = end;
        // A digit ends the name, so -d1 gives -d. Accepting ? lets -? count as an option.
        while (end < usage.size() &&
               (std::isalpha(static_cast<unsigned char>(usage[end])) || usage[end] == '?'))
            ++end;
        // A lone - or -- has no name and is dropped.
        if (end > name) options.insert(usage.substr(i, end - i));
        // The loop's ++i then steps over the character that ended the name: in [-a|-b] that is the
        // |, and the next dash still finds it just before itself.
        i = end;
    }
    return options;
}

TEST(ManualPages, RenderWithoutWarningsAndNameEveryOption) {
    if (runCommand("command -v man").status != 0) GTEST_SKIP() << "man is not installed";
    const struct {
        const char* page;
        std::string usage;
    } pages[] = {{"norvoc32.1", runCommand(std::string(NORVO_CLI) + " -h").out},
                 {"norvoview.1", runCommand(std::string(NORVO_VIEW) + " --help").out}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page);
        // The fixed locale and width keep the output independent of the user's settings, -l takes
        // a file instead of a page name, and --warnings sends formatter complaints to stderr,
        // which must stay empty.
        const Command c =
            runCommand("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l " NORVO_SOURCE_DIR "/man/" +
                       std::string(p.page));
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.err, "");
        EXPECT_NE(c.out.find("EXIT STATUS"), std::string::npos);
        EXPECT_NE(c.out.find("EXAMPLES"), std::string::npos);
        const std::set<std::string> options = optionsIn(p.usage);
        // Guards the loop below, which would pass on an empty set if the usage text could not be
        // had.
        EXPECT_GE(options.size(), 3u) << p.usage;
        // Compared without case: the usage's "-iTitle" is the page's "-ititle".
        auto lower = [](std::string s) {
            for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return s;
        };
        for (const std::string& o : options) EXPECT_NE(lower(c.out).find(lower(o)), std::string::npos) << o;
    }
}

TEST(ManualPages, AreInstalledWithBothPrograms) {
    TempDir prefix;
    const Command c =
        runCommand("cmake --install " + quoted(NORVO_BINARY_DIR) + " --prefix " + quoted(prefix.path()));
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    for (const char* file :
         {"bin/norvoc32", "bin/norvoview", "share/man/man1/norvoc32.1", "share/man/man1/norvoview.1"})
        EXPECT_TRUE(std::filesystem::exists(prefix / file)) << file;
    // The page is installed byte for byte, not compressed.
    EXPECT_EQ(readFile(prefix / "share/man/man1/norvoview.1"), readFile(NORVO_SOURCE_DIR "/man/norvoview.1"));
}

}  // namespace
}  // namespace norvo::test
