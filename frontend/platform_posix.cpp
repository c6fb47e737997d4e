#include "frontend/platform_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "frontend/cancel_watch.h"

namespace norvo {

namespace {

// A temporary file's cache: kCacheBlocks blocks of kCacheBlockSize bytes.
constexpr uint32_t kCacheBlockSize = 32768;
constexpr uint32_t kCacheBlocks = 8;
constexpr int64_t kReserveStep = 1 << 20;

// One cached block of a temporary file: the bytes from `start` (a multiple
// of kCacheBlockSize) on; dirty when they differ from the disk's.
struct CacheBlock {
    int64_t start = -1;  // -1: empty
    bool dirty = false;
    uint64_t lastUse = 0;
};

// What a FileHandle of this layer points to. name is what failure notes
// call the file. Temporary files have no name on disk, so closing is all
// their removal takes.
//
// The position is kept here, not in the descriptor: reads and writes are
// positioned transfers and a seek costs no system call. A temporary file is
// this process's alone, so its size is known here, and its reads and writes
// go through a small write-back cache of blocks (the working files are read
// and rewritten in many small pieces); a dirty block is written out when it
// is evicted. So that a file-size limit still refuses the write that
// passes it, the file's length on disk is set ahead of its size (in steps
// of kReserveStep, or to the exact size near a limit) before a write makes
// it longer. Once a write-out fails, every later transfer of the file fails
// too. A file whose cache cannot be allocated is read and written directly.
struct PosixFile {
    int fd = -1;
    std::string name;
    int64_t position = 0;
    bool temporary = false;
    int64_t size = 0;      // temporary files only, cached bytes included
    int64_t reserved = 0;  // the length set on disk, at least size
    bool broken = false;
    std::string directory;  // of a temporary file: where it was made
    uint64_t uses = 0;
    CacheBlock blocks[kCacheBlocks];
    std::unique_ptr<char[]> cache;  // kCacheBlocks x kCacheBlockSize bytes, made on first use
};

PosixFile* fileOf(FileHandle h) { return static_cast<PosixFile*>(h); }

// Wraps an open descriptor in a PosixFile; closes it when that fails.
FileHandle adopt(int fd, const char* name, bool temporary = false) {
    PosixFile* f = new (std::nothrow) PosixFile;
    if (f == nullptr) {
        ::close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->name = name;
    f->temporary = temporary;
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

namespace {

// Writes count bytes at offset; false (noted) when the system fails.
bool writeAt(PosixFile* f, const char* p, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(f->fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (resumeAfter(errno)) continue;
            noteSystemError(f->name, errno);
            return false;
        }
        if (n == 0) {  // no progress is possible: the disk is full
            noteSystemError(f->name, ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads up to count bytes at offset; the count read (short at the end of
// the file), or -1 (noted).
int64_t readAt(PosixFile* f, char* p, size_t count, int64_t offset) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(f->fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (resumeAfter(errno)) continue;
            noteSystemError(f->name, errno);
            return -1;
        }
        if (n == 0) break;  // end of file
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

char* blockBytes(PosixFile* f, uint32_t i) { return f->cache.get() + size_t{i} * kCacheBlockSize; }

// Writes block i out when it is dirty: the part of it inside the file.
bool writeBack(PosixFile* f, uint32_t i) {
    CacheBlock& b = f->blocks[i];
    if (!b.dirty) return true;
    const int64_t inside = f->size - b.start;
    const size_t n = inside < kCacheBlockSize ? static_cast<size_t>(inside) : kCacheBlockSize;
    b.dirty = false;
    if (writeAt(f, blockBytes(f, i), n, b.start)) return true;
    f->broken = true;
    return false;
}

// The cache block holding the file's bytes from start on, loaded from disk
// unless `whole` says the caller overwrites all of it; -1 when a write-out
// or the read fails (noted).
int32_t cachedBlock(PosixFile* f, int64_t start, bool whole) {
    uint32_t victim = 0;
    for (uint32_t i = 0; i < kCacheBlocks; ++i) {
        if (f->blocks[i].start == start) {
            f->blocks[i].lastUse = ++f->uses;
            return static_cast<int32_t>(i);
        }
        if (f->blocks[i].lastUse < f->blocks[victim].lastUse) victim = i;
    }
    if (!writeBack(f, victim)) return -1;
    CacheBlock& b = f->blocks[victim];
    b.start = -1;
    char* bytes = blockBytes(f, victim);
    if (!whole) {
        // Bytes past the disk's end are still zeros: the rest of the file
        // sits in other blocks, and nothing was written there.
        const int64_t n = readAt(f, bytes, kCacheBlockSize, start);
        if (n < 0) return -1;
        std::memset(bytes + n, 0, kCacheBlockSize - static_cast<size_t>(n));
    }
    b.start = start;
    b.dirty = false;
    b.lastUse = ++f->uses;
    return static_cast<int32_t>(victim);
}

// Sets the cached file's length on disk to at least end: a step beyond it,
// or where that is refused exactly end. False (noted) when the system
// refuses that too.
bool reserveLength(PosixFile* f, int64_t end) {
    if (end <= f->reserved) return true;
    const int64_t ahead = (end + kReserveStep - 1) / kReserveStep * kReserveStep;
    for (const int64_t length : {ahead, end}) {
        int result;
        do {
            result = ::ftruncate(f->fd, static_cast<off_t>(length));
        } while (result != 0 && resumeAfter(errno));
        if (result == 0) {
            f->reserved = length;
            return true;
        }
    }
    noteSystemError(f->name, errno);
    return false;
}

// Whether the file's transfers go through its cache, made here on first use.
bool usesCache(PosixFile* f) {
    if (!f->temporary) return false;
    if (f->cache == nullptr) f->cache.reset(new (std::nothrow) char[size_t{kCacheBlocks} * kCacheBlockSize]);
    return f->cache != nullptr;
}

// Moves count bytes between the cached file at offset and memory: from
// `from` into the file when it is set, else out of the file into `to`
// (then count ends inside the file). False (noted) on a failed write-out or
// read.
bool transferCached(PosixFile* f, int64_t offset, uint32_t count, const char* from, char* to) {
    const bool write = from != nullptr;
    while (count > 0) {
        const int64_t start = offset / kCacheBlockSize * kCacheBlockSize;
        const uint32_t at = static_cast<uint32_t>(offset - start);
        const uint32_t n = count < kCacheBlockSize - at ? count : kCacheBlockSize - at;
        // A write that covers the block, or everything of it up to and past
        // the file's end, need not read it first.
        const bool whole = write && at == 0 && (n == kCacheBlockSize || start + n >= f->size);
        const int32_t i = cachedBlock(f, start, whole);
        if (i < 0) return false;
        char* bytes = blockBytes(f, static_cast<uint32_t>(i)) + at;
        if (write) {
            if (whole && n < kCacheBlockSize) std::memset(bytes + n, 0, kCacheBlockSize - n);
            std::memcpy(bytes, from, n);
            from += n;
            f->blocks[i].dirty = true;
            if (offset + n > f->size) f->size = offset + n;
        } else {
            std::memcpy(to, bytes, n);
            to += n;
        }
        offset += n;
        count -= n;
    }
    return true;
}

}  // namespace

namespace {

// Closed temporary files kept, emptied, for the next ones: making a file
// costs the file system far more than emptying one (a book opens one per
// entry it reads).
constexpr size_t kSpareTemporaries = 4;
PosixFile* spares[kSpareTemporaries];
size_t spareCount = 0;

// Keeps the closed temporary file f for reuse: true when it was emptied.
bool keepSpare(PosixFile* f) {
    if (!f->temporary || f->broken || spareCount == kSpareTemporaries || ::ftruncate(f->fd, 0) != 0)
        return false;
    f->position = 0;
    f->size = 0;
    f->reserved = 0;
    for (CacheBlock& b : f->blocks) b = CacheBlock{};
    f->uses = 0;
    spares[spareCount++] = f;
    return true;
}

// A kept temporary file made in directory, or null.
PosixFile* takeSpare(const std::string& directory) {
    for (size_t i = 0; i < spareCount; ++i) {
        PosixFile* f = spares[i];
        if (f->directory != directory) continue;
        spares[i] = spares[--spareCount];
        return f;
    }
    return nullptr;
}

}  // namespace

int posixClose(void*, FileHandle h) {
    PosixFile* f = fileOf(h);
    if (f == nullptr) return 1;
    // A temporary file's bytes die with it, so its dirty blocks are not
    // written out.
    if (keepSpare(f)) return 1;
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
        case 1:
            base = f->position;
            break;
        case 2: {
            if (f->temporary) {
                base = f->size;
                break;
            }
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
    f->position = target;
    return static_cast<int32_t>(target);
}

int32_t posixRead(void*, FileHandle h, uint32_t count, void* buffer) {
    PosixFile* f = fileOf(h);
    if (f == nullptr || f->broken) return -1;
    if (count > INT32_MAX) count = INT32_MAX;
    char* p = static_cast<char*>(buffer);
    int64_t done;
    if (usesCache(f)) {
        const int64_t left = f->size > f->position ? f->size - f->position : 0;
        done = left < count ? left : count;
        if (!transferCached(f, f->position, static_cast<uint32_t>(done), nullptr, p)) return -1;
    } else {
        done = readAt(f, p, count, f->position);
        if (done < 0) return -1;
    }
    f->position += done;
    return static_cast<int32_t>(done);
}

int32_t posixWrite(void*, FileHandle h, uint32_t count, const void* buffer) {
    PosixFile* f = fileOf(h);
    if (f == nullptr || f->broken) return -1;
    if (count > INT32_MAX) return -1;  // the count could not be reported
    const char* p = static_cast<const char*>(buffer);
    if (usesCache(f)) {
        if (!reserveLength(f, f->position + count) || !transferCached(f, f->position, count, p, nullptr))
            return -1;
    } else {
        if (!writeAt(f, p, count, f->position)) return -1;
        if (f->temporary && f->position + count > f->size) f->size = f->position + count;
    }
    f->position += count;
    return static_cast<int32_t>(count);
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
    if (PosixFile* spare = takeSpare(dir)) return spare;
    // No temporary file has a name, so none survives its process, however
    // that process ends; closing the handle releases the storage.
    const int fd = openUnnamedFile(dir);
    if (fd < 0) {
        noteTemporaryFolderError(dir, errno);
        return nullptr;
    }
    FileHandle h = adopt(fd, "temporary file", true);
    if (h != nullptr) fileOf(h)->directory = dir;
    return h;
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
