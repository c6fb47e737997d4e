// A site on disk converted by the program itself: relative links between
// local pages, and links to things that are not regular files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/document_reader.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace norvo {
namespace {

class ConsoleSite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        ASSERT_EQ(mkdir((base + "/site").c_str(), 0777), 0);
        ASSERT_EQ(mkdir((base + "/site/sub").c_str(), 0777), 0);
        ASSERT_EQ(mkdir((base + "/site/folder").c_str(), 0777), 0);
        ASSERT_EQ(mkfifo((base + "/site/fifo").c_str(), 0644), 0);
    }
    void TearDown() override { EXPECT_TRUE(folder.remove()); }

    // Runs the program in base on the given start page; its exit status.
    int convert(const std::string& options, const std::string& start) {
        const std::string cmd = "cd '" + base + "' && timeout 60 " + NORVO_CLI + " -y " + options + " " +
                                start + " out.pdb >/dev/null 2>&1";
        return std::system(cmd.c_str());
    }

    test::TempFolder folder{"site"};
    const std::string& base = folder.path();
};

TEST_F(ConsoleSite, RelativeLinksResolveAndOnlyRegularFilesAreOpened) {
    test::writeFile(base + "/site/index.html",
                    "<h1>Home</h1><p><a href=\"sub/a.html\">a</a> <a href=\"sub/A.HTML#X\">caps</a> "
                    "<a href=\"../\">up</a> <a href=\"folder/\">folder</a> <a href=\"fifo\">fifo</a> "
                    "<a href=\"/dev/zero\">zero</a> <a href=\"sub/../sub/./b.txt\">b</a>");
    test::writeFile(base + "/site/sub/a.html",
                    "Page A <a name=x>anchor</a> <a href=\"../index.html\">home</a>");
    test::writeFile(base + "/site/sub/b.txt", "Text B\n");
    for (const std::string& start : {std::string("site/index.html"), std::string("./site/../site/index.html"),
                                     base + "/site/index.html"}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(convert("-U", start), 0);
        const test::ReadDocument d = test::readDocument(test::readFile(base + "/out.pdb"));
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.linkTargetText("a", 6), "Page A");
        EXPECT_EQ(d.linkTargetText("caps", 6), "anchor");  // page names ignore case
        EXPECT_EQ(d.linkTargetText("b", 6), "Text B");
        EXPECT_EQ(d.linkTargetText("home", 5), "\nHome");
        // Neither a folder, a FIFO nor a device is a page: each is listed.
        EXPECT_EQ(d.linkTargetText("up", base.size() + 1), base + "/");
        EXPECT_EQ(d.linkTargetText("folder", base.size() + 13), base + "/site/folder/");
        EXPECT_EQ(d.linkTargetText("fifo", base.size() + 10), base + "/site/fifo");
        EXPECT_EQ(d.linkTargetText("zero", 9), "/dev/zero");
        EXPECT_EQ(d.header.pageCount, 4u);  // three pages and the list
    }
}

}  // namespace
}  // namespace norvo
