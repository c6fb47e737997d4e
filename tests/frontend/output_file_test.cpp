/*
 * Takes an output file through preparing, writing through its descriptor, and committing or
 * abandoning, in a folder made for each test. At each stage the folder is listed and the
 * destination read back, which shows what another process could see by then. Passing false to
 * prepareOutput yields the Named kind, and leaving the argument out yields Linked, so both ways of
 * working are covered on one machine.
 */
#include "frontend/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "frontend/platform_posix.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.ok()); }
    void TearDown() override { EXPECT_TRUE(folder.remove()); }

    void writeDocument(const OutputFile& out, const std::string& bytes) {
        // A short write fails here too. ASSERT_EQ leaves only this helper, so the calling test
        // carries on to its own checks.
        ASSERT_EQ(::write(out.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    TempFolder folder{"output"};
    // Bound to folder's path, so folder has to be declared first.
    const std::string& dir = folder.path();
};

// Where the file system has no unnamed files, the working file has a short
// name of its own, so a destination name of any length that fits the folder
// leaves room for it; it takes the destination's place or disappears.
TEST_F(OutputFileTest, ANamedWorkingFileHasAShortNameOfItsOwn) {
    // 251 characters and ".pdb" make 255, the usual limit for one name on Linux, so a working name
    // made by lengthening this one could not be created.
    const std::string destination = dir + "/" + std::string(251, 'd') + ".pdb";
    for (bool replace : {false, true}) {
        if (replace) {
            writeFile(destination, "earlier");
            // The replaced file's mode must survive the commit. The first pass checks no mode, as
            // a new file's depends on the umask.
            ASSERT_EQ(chmod(destination.c_str(), 0640), 0);
        }
        OutputFile out;
        ASSERT_TRUE(prepareOutput(destination, &out, false)) << systemFailure();
        ASSERT_EQ(out.kind, OutputFile::Kind::Named);
        EXPECT_EQ(out.workingName.size(), dir.size() + 1 + 9);  // ".nv" and six characters
        EXPECT_EQ(out.workingName.compare(0, dir.size() + 4, dir + "/.nv"), 0);
        writeDocument(out, "document");
        EXPECT_EQ(commitOutput(&out), Success);
        EXPECT_EQ(readFile(destination), "document");
        EXPECT_EQ(directoryEntries(dir), (std::set<std::string>{std::string(251, 'd') + ".pdb"}));
        struct stat st;
        ASSERT_EQ(stat(destination.c_str(), &st), 0);
        if (replace) {
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
    }
    // The destination still holds "document" from the second pass, so abandoning must leave both
    // its bytes and its name alone.
    OutputFile out;
    ASSERT_TRUE(prepareOutput(destination, &out, false));
    writeDocument(out, "half a document");
    abandonOutput(&out);
    EXPECT_EQ(readFile(destination), "document");
    EXPECT_EQ(directoryEntries(dir).size(), 1u);
}

TEST_F(OutputFileTest, AnUnnamedWorkingFileHasNoNameUntilCommitted) {
    const std::string destination = dir + "/book.pdb";
    OutputFile out;
    ASSERT_TRUE(prepareOutput(destination, &out));
    ASSERT_EQ(out.kind, OutputFile::Kind::Linked);
    writeDocument(out, "new");
    EXPECT_TRUE(directoryEntries(dir).empty());
    EXPECT_EQ(commitOutput(&out), Success);
    EXPECT_EQ(readFile(destination), "new");

    ASSERT_TRUE(prepareOutput(destination, &out));
    writeDocument(out, "replacement");
    // The name listed is the first commit's; the replacement adds none while it is being written.
    EXPECT_EQ(directoryEntries(dir), (std::set<std::string>{"book.pdb"}));
    EXPECT_EQ(commitOutput(&out), Success);
    EXPECT_EQ(readFile(destination), "replacement");
    EXPECT_EQ(directoryEntries(dir), (std::set<std::string>{"book.pdb"}));
}

}  // namespace
}  // namespace norvo::test
