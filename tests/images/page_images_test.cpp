// Real pages with GIF and JPEG images, converted by the program with -Idef: each
// distinct image the page shows becomes one image record equal to what an
// independent reader of the image makes of it, and every image on the page
// one object entry with that image's number and size (page_images.py).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/prerequisites.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

// Runs a shell command; its exit status, or -1.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PageImages, RealPagesKeepEveryImageAsAnIndependentReaderSeesIt) {
    const std::string docs = "/usr/share/doc/sqlite3/";  // installed by scripts/test-all
    struct stat st;
    NORVO_REQUIRE(stat((docs + "atomiccommit.html").c_str(), &st) == 0,
                  "the SQLite documentation in " + docs);
    const TempFolder folder("page-images");
    ASSERT_TRUE(folder.ok());
    const std::string& dir = folder.path();
    for (const char* page : {"atomiccommit", "queryplanner", "fasterthanfs", "crew", "books"}) {
        SCOPED_TRACE(page);
        const std::string pdb = dir + "/" + page + ".pdb";
        const std::string log = dir + "/log";
        ASSERT_EQ(run("TMPDIR=" + dir + " " NORVO_CLI " -d0 -Idef " + docs + page + ".html " + pdb +
                      " </dev/null >/dev/null 2>&1"),
                  0);
        const int status = run("/usr/bin/python3 " NORVO_SOURCE_DIR "/tests/images/page_images.py " + pdb +
                               " " + docs + page + ".html >" + log + " 2>&1");
        EXPECT_EQ(status, 0) << readFile(log);
        EXPECT_NE(readFile(log).find(" image records, "), std::string::npos) << readFile(log);
    }
}

}  // namespace
}  // namespace norvo::test
