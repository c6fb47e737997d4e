#include "frontend/platform_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <string>

namespace norvo {

namespace {

// What a FileHandle of this layer points to. path is kept only while the
// file still has to be removed on close: a temporary file whose name could
// not be removed when it was created.
struct PosixFile {
    int fd;
    bool isTemporary;
    std::string path;
};

PosixFile* fileOf(FileHandle h) { return static_cast<PosixFile*>(h); }

// Wraps an open descriptor in a PosixFile; closes it when that fails.
FileHandle adopt(int fd, bool isTemporary, std::string path) {
    PosixFile* f = new (std::nothrow) PosixFile{fd, isTemporary, std::string()};
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    f->path = std::move(path);
    return f;
}

}  // namespace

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
        fd = ::open(name, flags | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return adopt(fd, false, std::string());
}

int posixClose(void*, FileHandle h) {
    PosixFile* f = fileOf(h);
    if (f == nullptr) return 1;
    ::close(f->fd);  // no retry on EINTR: the descriptor is gone either way on Linux
    if (f->isTemporary && !f->path.empty()) ::unlink(f->path.c_str());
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
    if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) != static_cast<off_t>(target)) return -1;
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
            if (errno == EINTR) continue;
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
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return -1;  // no progress is possible: the disk is full
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

FileHandle posixOpenTemp(void*) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == 0) dir = "/tmp";
    std::string name(dir);
    if (name.back() != '/') name += '/';
    // The limit counts the final "/", so a directory gets the same answer
    // whether or not TMPDIR ends with one.
    if (name.size() > kMaxTempDirectoryLength) return nullptr;
    name += "tmpXXXXXX";
    int fd = ::mkstemp(name.data());  // creates the file exclusively, mode 0600
    if (fd < 0) return nullptr;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Removing the name at once is what guarantees that nothing is left
    // behind by a process that is killed; should it fail, close retries.
    bool removed = ::unlink(name.c_str()) == 0;
    FileHandle h = adopt(fd, true, removed ? std::string() : name);
    if (h == nullptr && !removed) ::unlink(name.c_str());
    return h;
}

void* posixAlloc(void*, uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

int posixFree(void*, void* p) {
    std::free(p);
    return 1;
}

namespace {

int currentDirectory(void*, char* out, uint32_t capacity) {
    return ::getcwd(out, capacity) != nullptr ? 1 : 0;
}

int driveDirectory(void*, char, char*, uint32_t) { return 0; }

const DirectorySource kDirectories{nullptr, &currentDirectory, &driveDirectory};

}  // namespace

const DirectorySource& posixDirectories() { return kDirectories; }

unsigned creationPermissions() {
    // umask can only be read by setting it; the program is single-threaded.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

}  // namespace norvo
