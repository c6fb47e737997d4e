#include "frontend/platform_posix.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

// The paths the process's open descriptors refer to.
std::vector<std::string> openPaths() {
    std::vector<std::string> paths;
    for (const std::string& fd : directoryEntries("/proc/self/fd")) {
        char target[PATH_MAX];
        ssize_t n = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0) paths.emplace_back(target, static_cast<size_t>(n));
    }
    return paths;
}

// A fresh directory per test; TMPDIR is put back afterwards.
class PosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.ok());
        const char* t = std::getenv("TMPDIR");
        if (t != nullptr) savedTmpdir = t;
    }
    void TearDown() override {
        if (savedTmpdir) {
            setenv("TMPDIR", savedTmpdir->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        EXPECT_TRUE(folder.remove());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    FileHandle open(const std::string& name, int mode) {
        return posixOpen(nullptr, path(name).c_str(), mode);
    }
    int32_t write(FileHandle h, const std::string& s) {
        return posixWrite(nullptr, h, static_cast<uint32_t>(s.size()), s.data());
    }
    std::string read(FileHandle h, uint32_t n) {
        std::string buf(n, '\0');
        int32_t got = posixRead(nullptr, h, n, buf.data());
        return got < 0 ? "<error>" : buf.substr(0, static_cast<size_t>(got));
    }
    int32_t seek(FileHandle h, int32_t offset, int whence) { return posixSeek(nullptr, h, offset, whence); }

    TempFolder folder{"posix"};
    const std::string& dir = folder.path();
    std::optional<std::string> savedTmpdir;
};

TEST_F(PosixTest, ModeZeroReadsAnExistingFileOnly) {
    writeFile(path("a"), "abc");
    EXPECT_EQ(open("missing", 0), nullptr);
    EXPECT_EQ(directoryEntries(dir).size(), 1u);  // nothing created
    FileHandle h = open("a", 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read(h, 10), "abc");
    EXPECT_EQ(write(h, "x"), -1);
    EXPECT_EQ(posixClose(nullptr, h), 1);
    EXPECT_EQ(readFile(path("a")), "abc");
}

TEST_F(PosixTest, ModeOneCreatesOrTruncates) {
    writeFile(path("a"), "old contents");
    FileHandle h = open("a", 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(seek(h, 0, 2), 0);
    EXPECT_EQ(write(h, "new"), 3);
    EXPECT_EQ(seek(h, 0, 0), 0);
    EXPECT_EQ(read(h, 10), "new");
    posixClose(nullptr, h);
    EXPECT_EQ(readFile(path("a")), "new");

    mode_t old = umask(027);
    h = open("b", 1);
    umask(old);
    ASSERT_NE(h, nullptr);
    posixClose(nullptr, h);
    struct stat st;
    ASSERT_EQ(stat(path("b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(PosixTest, ModeTwoKeepsAnExistingFileAndStartsAtZero) {
    writeFile(path("a"), "abcdef");
    FileHandle h = open("a", 2);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(write(h, "XY"), 2);
    EXPECT_EQ(read(h, 10), "cdef");
    posixClose(nullptr, h);
    EXPECT_EQ(readFile(path("a")), "XYcdef");

    h = open("b", 2);
    ASSERT_NE(h, nullptr);
    posixClose(nullptr, h);
    EXPECT_EQ(readFile(path("b")), "");
}

TEST_F(PosixTest, OtherModesAndDirectoriesFail) {
    ASSERT_EQ(mkdir(path("d").c_str(), 0777), 0);
    for (int mode : {-1, 3, 4}) EXPECT_EQ(open("x", mode), nullptr) << mode;
    for (int mode : {0, 1, 2}) EXPECT_EQ(open("d", mode), nullptr) << mode;
    EXPECT_EQ(directoryEntries(dir).size(), 1u);
}

TEST_F(PosixTest, SeekHasThirtyTwoBitSemantics) {
    FileHandle h = open("a", 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(seek(h, 0, 2), 0);  // the size of an empty file
    EXPECT_EQ(read(h, 4), "");    // end of file
    for (int whence : {-1, 3}) EXPECT_EQ(seek(h, 0, whence), -1) << whence;

    EXPECT_EQ(write(h, "0123456789"), 10);
    EXPECT_EQ(seek(h, -4, 1), 6);
    EXPECT_EQ(seek(h, -7, 1), -1);  // before the start: refused, position kept
    EXPECT_EQ(read(h, 2), "67");
    EXPECT_EQ(seek(h, -3, 2), 7);
    EXPECT_EQ(seek(h, INT32_MAX, 1), -1);  // beyond 2^31 - 1: refused, position kept
    EXPECT_EQ(read(h, 1), "7");
    EXPECT_EQ(seek(h, INT32_MAX - 10, 0), INT32_MAX - 10);
    EXPECT_EQ(seek(h, 10, 1), INT32_MAX);
    EXPECT_EQ(seek(h, 1, 1), -1);

    // Writing past the end extends the file; the gap reads as zeros.
    EXPECT_EQ(seek(h, 12, 0), 12);
    EXPECT_EQ(write(h, "z"), 1);
    EXPECT_EQ(seek(h, 0, 2), 13);
    EXPECT_EQ(seek(h, 9, 0), 9);
    EXPECT_EQ(read(h, 10), std::string("9\0\0z", 4));
    posixClose(nullptr, h);
}

// Only regular files open, and a FIFO without a writer is refused at once
// instead of holding the program.
TEST_F(PosixTest, FifosDevicesAndSocketsAreNotFiles) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::vector<std::string> names{"fifo"};
    if (mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) names.push_back("null");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path("sock").c_str());
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) names.push_back("sock");
    for (const std::string& name : names) {
        for (int mode : {0, 1, 2}) {
            clearSystemFailure();
            EXPECT_EQ(open(name, mode), nullptr) << name << " " << mode;
            // A socket cannot even be opened; the others open and are refused.
            EXPECT_EQ(systemFailure(),
                      path(name) + (name == "sock" ? ": No such device or address" : ": Not a regular file"));
        }
    }
    close(sock);
    clearSystemFailure();
    EXPECT_EQ(open("missing", 0), nullptr);
    EXPECT_EQ(systemFailure(), path("missing") + ": No such file or directory");
}

TEST_F(PosixTest, ClosingANamedFileNeverDeletesIt) {
    FileHandle h = open("keep", 1);
    ASSERT_NE(h, nullptr);
    write(h, "data");
    posixClose(nullptr, h);
    h = open("keep", 0);
    ASSERT_NE(h, nullptr);
    posixClose(nullptr, h);
    EXPECT_EQ(readFile(path("keep")), "data");
}

TEST_F(PosixTest, TemporaryFileLivesInTmpdirWithoutAName) {
    ASSERT_EQ(mkdir(path("t").c_str(), 0777), 0);
    setenv("TMPDIR", path("t").c_str(), 1);
    FileHandle a = posixOpenTemp(nullptr);
    FileHandle b = posixOpenTemp(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(directoryEntries(path("t")).empty());  // removed from the directory at once

    int inTmpdir = 0;
    for (const std::string& p : openPaths())
        if (p.rfind(path("t") + "/", 0) == 0) ++inTmpdir;
    EXPECT_EQ(inTmpdir, 2);

    EXPECT_EQ(write(a, "first"), 5);
    EXPECT_EQ(write(b, "second"), 6);
    EXPECT_EQ(seek(a, 0, 0), 0);
    EXPECT_EQ(read(a, 10), "first");
    EXPECT_EQ(seek(b, 0, 2), 6);
    EXPECT_EQ(posixClose(nullptr, a), 1);
    EXPECT_EQ(posixClose(nullptr, b), 1);
    EXPECT_TRUE(directoryEntries(path("t")).empty());
}

// A temporary file keeps its bytes in a cache of a few blocks; whatever the
// mix of seeks, reads, small and large writes and writes past the end, it
// reads back as a plain file would (the model here), before and after the
// cache spills to disk.
TEST_F(PosixTest, TemporaryFileReadsBackLikeAPlainFile) {
    FileHandle h = posixOpenTemp(nullptr);
    ASSERT_NE(h, nullptr);
    std::string model;
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    int32_t position = 0;
    for (int step = 0; step < 4000; ++step) {
        const uint32_t op = next(10);
        if (op < 4) {  // a write, now and then a long one or one past the end
            if (next(8) == 0) {
                position = static_cast<int32_t>(model.size() + next(70000));
                ASSERT_EQ(seek(h, position, 0), position);
            }
            const uint32_t n = next(5) == 0 ? next(100000) + 1 : next(64) + 1;
            std::string bytes(n, '\0');
            for (char& c : bytes) c = static_cast<char>('a' + next(26));
            ASSERT_EQ(posixWrite(nullptr, h, n, bytes.data()), static_cast<int32_t>(n));
            if (model.size() < position + n) model.resize(position + n, '\0');
            model.replace(static_cast<size_t>(position), n, bytes);
            position += static_cast<int32_t>(n);
        } else if (op < 8) {  // a read anywhere, also across the end
            const uint32_t n = next(4) == 0 ? next(120000) : next(100);
            const std::string got = read(h, n);
            const size_t from = std::min(model.size(), static_cast<size_t>(position));
            ASSERT_EQ(got, model.substr(from, n)) << "step " << step;
            position += static_cast<int32_t>(got.size());
        } else if (op == 8) {
            position = static_cast<int32_t>(next(static_cast<uint32_t>(model.size()) + 1));
            ASSERT_EQ(seek(h, position, 0), position);
        } else {
            ASSERT_EQ(seek(h, 0, 2), static_cast<int32_t>(model.size()));
            position = static_cast<int32_t>(model.size());
        }
    }
    ASSERT_EQ(seek(h, 0, 0), 0);
    EXPECT_EQ(read(h, static_cast<uint32_t>(model.size()) + 10), model);
    EXPECT_EQ(posixClose(nullptr, h), 1);
}

// Closed temporary files are handed out again, but always empty, and only
// for the directory they were made in.
TEST_F(PosixTest, ATemporaryFileHandedOutAgainStartsEmpty) {
    ASSERT_EQ(mkdir(path("one").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("two").c_str(), 0777), 0);
    setenv("TMPDIR", path("one").c_str(), 1);
    FileHandle h = posixOpenTemp(nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(write(h, std::string(300000, 'q')), 300000);  // on disk and in the cache
    EXPECT_EQ(posixClose(nullptr, h), 1);
    h = posixOpenTemp(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(seek(h, 0, 2), 0);
    EXPECT_EQ(read(h, 10), "");
    EXPECT_EQ(seek(h, 70000, 0), 70000);
    ASSERT_EQ(write(h, "z"), 1);
    EXPECT_EQ(seek(h, 0, 0), 0);
    EXPECT_EQ(read(h, 70001), std::string(70000, '\0') + "z");
    EXPECT_EQ(posixClose(nullptr, h), 1);

    setenv("TMPDIR", path("two").c_str(), 1);
    h = posixOpenTemp(nullptr);
    ASSERT_NE(h, nullptr);
    int inTwo = 0;
    for (const std::string& p : openPaths())
        if (p.rfind(path("two") + "/", 0) == 0) ++inTwo;
    EXPECT_EQ(inTwo, 1);
    EXPECT_EQ(posixClose(nullptr, h), 1);
}

// When the disk refuses the bytes a temporary file's cache writes out, the
// transfer that made room fails with the reason, and so does every later one
// of that file: nothing reads back stale bytes.
TEST_F(PosixTest, ATemporaryFileThatCannotBeWrittenOutFailsFromThenOn) {
    FileHandle h = posixOpenTemp(nullptr);
    ASSERT_NE(h, nullptr);
    const std::string block(32768, 'x');
    ASSERT_EQ(write(h, block), 32768);  // cached, nothing on disk yet
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    clearSystemFailure();
    int32_t result = 0;
    for (int i = 0; i < 16 && result >= 0; ++i) result = write(h, block);  // until a block is evicted
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(systemFailure(), "temporary file: File too large");
    EXPECT_EQ(seek(h, 0, 0), 0);
    EXPECT_EQ(read(h, 10), "<error>");
    EXPECT_EQ(write(h, "y"), -1);
    EXPECT_EQ(posixClose(nullptr, h), 1);
}

TEST_F(PosixTest, TemporaryDirectoryChoice) {
    unsetenv("TMPDIR");
    FileHandle h = posixOpenTemp(nullptr);
    ASSERT_NE(h, nullptr);
    bool inTmp = false;
    for (const std::string& p : openPaths())
        inTmp = inTmp || (p.rfind("/tmp/", 0) == 0 && p.find(" (deleted)") != std::string::npos);  // no name
    EXPECT_TRUE(inTmp);
    posixClose(nullptr, h);

    setenv("TMPDIR", path("does-not-exist").c_str(), 1);
    EXPECT_EQ(posixOpenTemp(nullptr), nullptr);

    // A directory of 239 characters with its final "/" is accepted, one of
    // 240 is not, whether TMPDIR names it with that "/" or without.
    std::string longDir = dir;
    while (longDir.size() < 238) {
        size_t n = std::min<size_t>(50, 238 - longDir.size() - 1);
        longDir.push_back('/');
        longDir.append(n, 'd');
        ASSERT_EQ(mkdir(longDir.c_str(), 0777), 0) << longDir;
    }
    const std::string longerDir = longDir + "e";
    ASSERT_EQ(mkdir(longerDir.c_str(), 0777), 0);
    ASSERT_EQ(longDir.size(), 238u);
    for (const std::string& name : {longDir, longDir + "/"}) {
        setenv("TMPDIR", name.c_str(), 1);
        h = posixOpenTemp(nullptr);
        EXPECT_NE(h, nullptr) << name.size();
        if (h != nullptr) posixClose(nullptr, h);
    }
    for (const std::string& name : {longerDir, longerDir + "/"}) {
        setenv("TMPDIR", name.c_str(), 1);
        EXPECT_EQ(posixOpenTemp(nullptr), nullptr) << name.size();
    }
}

TEST_F(PosixTest, CreationPermissionsFollowTheUmask) {
    mode_t old = umask(022);
    EXPECT_EQ(creationPermissions(), 0644u);
    umask(077);
    EXPECT_EQ(creationPermissions(), 0600u);
    EXPECT_EQ(umask(old), 077u);  // left as it was
}

}  // namespace
}  // namespace norvo::test
