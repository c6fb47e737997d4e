#include "frontend/platform_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "frontend/cancel_watch.h"

namespace norvo {

namespace {

// What a FileHandle of this layer points to. name is what failure notes
// call the file. Temporary files have no name on disk, so closing is all
// their removal takes.
struct PosixFile {
    int fd;
    std::string name;
};

PosixFile* fileOf(FileHandle h) { return static_cast<PosixFile*>(h); }

// Wraps an open descriptor in a PosixFile; closes it when that fails.
FileHandle adopt(int fd, const char* name) {
    PosixFile* f = new (std::nothrow) PosixFile{fd, std::string()};
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    f->name = name;
    return f;
}

std::string firstFailure;
std::string lastFailure;

// An interrupted call is resumed unless the signal cancels the conversion.
bool resumeAfter(int error) { return error == EINTR && !cancelSignalArrived(); }

}  // namespace

void clearSystemFailure() { firstFailure.clear(); }

void noteSystemFailure(const std::string& name, const std::string& reason) {
    lastFailure = name + ": " + reason;
    if (firstFailure.empty()) firstFailure = lastFailure;
}

const std::string& lastSystemFailure() { return lastFailure; }

void noteSystemError(const std::string& name, int error) { noteSystemFailure(name, std::strerror(error)); }

const std::string& systemFailure() { return firstFailure; }

void restoreSystemFailure(const std::string& noted) { firstFailure = noted; }

FileHandle posixOpen(void*, const char* name, int mode) {
    int flags;
    switch (mode) {
        case 0:
            flags = O_RDONLY;
            break;
        case 1:
            flags = O_RDWR | O_CREAT | O_TRUNC;
            break;
        case 2:
            flags = O_RDWR | O_CREAT;
            break;
        default:
            return nullptr;
    }
    if (name == nullptr) return nullptr;
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && resumeAfter(errno));
    if (fd < 0) {
        noteSystemError(name, errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        noteSystemError(name, errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) {
            noteSystemError(name, EISDIR);
        } else {
            noteSystemFailure(name, "Not a regular file");
        }
        return nullptr;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        noteSystemError(name, errno);
        ::close(fd);
        return nullptr;
    }
    return adopt(fd, name);
}

FileHandle posixAdoptEmptied(int fd, const char* name) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 || ::ftruncate(copy, 0) != 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
        noteSystemError(name, errno);
        if (copy >= 0) ::close(copy);
        return nullptr;
    }
    return adopt(copy, name);
}

int posixClose(void*, FileHandle h) {
    PosixFile* f = fileOf(h);
    if (f == nullptr) return 1;
    ::close(f->fd);  // no retry on EINTR: the descriptor is gone either way on Linux
    delete f;
    return 1;
}

int32_t posixSeek(void*, FileHandle h, int32_t offset, int whence) {
    PosixFile* f = fileOf(h);
    if (f == nullptr) return -1;
    int64_t base;
    switch (whence) {
        case 0:
            base = 0;
            break;
        case 1: {
            off_t cur = ::lseek(f->fd, 0, SEEK_CUR);
            if (cur < 0) return -1;
            base = cur;
            break;
        }
        case 2: {
            struct stat st;
            if (::fstat(f->fd, &st) != 0) return -1;
            base = st.st_size;
            break;
        }
        default:
            return -1;
    }
    // The target is checked before the position moves, so a refused seek
    // leaves the file where it was.
    int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) != static_cast<off_t>(target)) {
        noteSystemError(f->name, errno);
        return -1;
    }
    return static_cast<int32_t>(target);
}

int32_t posixRead(void*, FileHandle h, uint32_t count, void* buffer) {
    PosixFile* f = fileOf(h);
    if (f == nullptr) return -1;
    if (count > INT32_MAX) count = INT32_MAX;
    char* p = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(f->fd, p + done, count - done);
        if (n < 0) {
            if (resumeAfter(errno)) continue;
            noteSystemError(f->name, errno);
            return -1;
        }
        if (n == 0) break;  // end of file
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t posixWrite(void*, FileHandle h, uint32_t count, const void* buffer) {
    PosixFile* f = fileOf(h);
    if (f == nullptr) return -1;
    if (count > INT32_MAX) return -1;  // the count could not be reported
    const char* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(f->fd, p + done, count - done);
        if (n < 0) {
            if (resumeAfter(errno)) continue;
            noteSystemError(f->name, errno);
            return -1;
        }
        if (n == 0) {  // no progress is possible: the disk is full
            noteSystemError(f->name, ENOSPC);
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == 0) dir = "/tmp";
    std::string name(dir);
    if (name.back() != '/') name += '/';
    return name;
}

int openUnnamedFile(const std::string& dir) {
    int fd;
    do {
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // The file system has no unnamed files: a named one, removed at once.
    std::string name = dir;
    if (name.empty() || name.back() != '/') name += '/';
    name += "tmpXXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::unlink(name.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

FileHandle posixOpenTemp(void*) {
    const std::string dir = temporaryDirectory();
    // The limit counts the final "/", so a directory gets the same answer
    // whether or not TMPDIR ends with one.
    if (dir.size() > kMaxTempDirectoryLength) {
        noteSystemError(dir, ENAMETOOLONG);
        return nullptr;
    }
    // No temporary file has a name, so none survives its process, however
    // that process ends; closing the handle releases the storage.
    const int fd = openUnnamedFile(dir);
    if (fd < 0) {
        noteTemporaryFolderError(dir, errno);
        return nullptr;
    }
    return adopt(fd, "temporary file");
}

namespace {

// Bytes granted and not yet freed, headers included; callers may be threads.
std::atomic<uint64_t> liveBytes{0};

// Each block starts with its size, so that a free can give it back; 16
// bytes keep the caller's part aligned as malloc aligns.
constexpr size_t kBlockHeader = 16;

}  // namespace

uint64_t memoryBudget() {
    static const uint64_t budget = [] {
        const uint64_t fallback = uint64_t{512} << 20;
        const char* text = std::getenv("NORVO_MEMORY_MB");
        if (text == nullptr || *text == '\0') return fallback;
        char* end = nullptr;
        errno = 0;
        const unsigned long long mb = std::strtoull(text, &end, 10);
        if (errno != 0 || *end != '\0' || *text == '-' || mb < 1 || mb > (1ull << 20)) return fallback;
        return static_cast<uint64_t>(mb) << 20;
    }();
    return budget;
}

void* posixAlloc(void*, uint32_t size) {
    const uint64_t bytes = uint64_t{size} + kBlockHeader;
    uint64_t live = liveBytes.load();
    do {
        if (live + bytes > memoryBudget()) return nullptr;
    } while (!liveBytes.compare_exchange_weak(live, live + bytes));
    void* p = std::malloc(bytes);
    if (p == nullptr) {
        liveBytes -= bytes;
        return nullptr;
    }
    std::memcpy(p, &bytes, sizeof bytes);
    return static_cast<char*>(p) + kBlockHeader;
}

int posixFree(void*, void* p) {
    if (p == nullptr) return 1;
    void* block = static_cast<char*>(p) - kBlockHeader;
    uint64_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    liveBytes -= bytes;
    std::free(block);
    return 1;
}

void openClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, since those below are open.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) ::close(opened);
    }
}

void noteTemporaryFolderError(const std::string& dir, int error) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        noteSystemFailure(dir,
                          std::string("temporary folder takes no new files (") + std::strerror(error) + ")");
    } else {
        noteSystemError(dir, error);
    }
}

unsigned creationPermissions() {
    // umask can only be read by setting it; the program is single-threaded.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace norvo
