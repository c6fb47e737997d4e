#include "frontend/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "frontend/cancel_watch.h"
#include "frontend/platform_posix.h"
#include "frontend/transcript.h"

namespace norvo {

namespace {

// Fails with the reason of errno for name.
bool fail(const std::string& name) {
    noteSystemError(name, errno);
    return false;
}

// The folder of path, with its final "/"; empty for a name without one.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name beside the target that is not taken yet, for the moment between
// linking a working file in and renaming it.
std::string shortName(const std::string& folder) {
    static unsigned counter = 0;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long v = static_cast<unsigned long>(now.tv_nsec) ^
                      (static_cast<unsigned long>(::getpid()) << 12) ^ (++counter * 2654435761u);
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = folder + ".nv";
    for (int i = 0; i < 6; ++i, v /= 36) name += kDigits[v % 36];
    return name;
}

// Gives the unnamed file fd the name path.
int linkUnnamed(int fd, const std::string& path) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH);  // without /proc
}

bool syncFolder(const OutputFile& out) {
    const std::string folder = out.folder.empty() ? "." : out.folder;
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(folder);
    const bool ok = ::fsync(dfd) == 0 || errno == EINVAL;  // some file systems cannot sync a folder
    if (!ok) noteSystemError(folder, errno);
    ::close(dfd);
    return ok;
}

// Closes the working file; a failed close means the data may not be there.
bool closeWorking(OutputFile* out, const std::string& name) {
    const int fd = out->fd;
    out->fd = -1;
    if (::close(fd) != 0) return fail(name);
    return true;
}

// Linked and Named: the working file takes the target's place.
bool replaceTarget(OutputFile* out) {
    if (::fsync(out->fd) != 0 || ::fchmod(out->fd, static_cast<mode_t>(out->mode)) != 0)
        return fail(out->destination);
    std::string moving = out->workingName;  // renamed over the target; empty when none
    bool createdTarget = false;
    if (out->kind == OutputFile::Kind::Linked) {
        // A new destination is linked in under its own name; an existing one
        // is replaced by a rename, so it is never missing meanwhile.
        if (!out->targetExists && linkUnnamed(out->fd, out->target) == 0) {
            createdTarget = true;
        } else if (!out->targetExists && errno != EEXIST) {
            return fail(out->destination);
        } else {
            for (int attempt = 0; moving.empty(); ++attempt) {
                const std::string name = shortName(out->folder);
                if (linkUnnamed(out->fd, name) == 0) {
                    moving = name;
                } else if (errno != EEXIST || attempt == 100) {
                    return fail(out->destination);
                }
            }
            out->workingName = moving;  // removed by abandonOutput if what follows fails
            setWorkingFile(moving.c_str());
        }
    }
    if (!closeWorking(out, out->destination)) {
        if (createdTarget) ::unlink(out->target.c_str());
        return false;
    }
    if (!moving.empty() && ::rename(moving.c_str(), out->target.c_str()) != 0) return fail(out->destination);
    out->workingName.clear();
    clearWorkingFile();
    return syncFolder(*out);
}

ResultCode failed(const std::string& name) {
    noteSystemError(name, errno);
    return DestinationOpenFailed;
}

// Copies bytes [from, to) of the working file into dfd at the same offsets.
// Writes into a regular file are not cancelled: they do not block.
bool copyRange(const OutputFile& out, int dfd, off_t from, off_t to) {
    char block[65536];
    while (from < to) {
        const size_t want =
            to - from < static_cast<off_t>(sizeof block) ? static_cast<size_t>(to - from) : sizeof block;
        const ssize_t n = ::pread(out.fd, block, want, from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the working file is shorter than it was
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(dfd, block + done, static_cast<size_t>(n - done), from + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = ENOSPC;
                return false;
            }
            done += w;
        }
        from += n;
    }
    return true;
}

// InPlace: the document is written over the destination, which keeps its
// inode, its links and its mode. Its old bytes are touched only once the
// disk is known to take the new length:
//   1. the new length is reserved (posix_fallocate; where the file system
//      cannot, the part beyond the old end is written first), so a full
//      disk or a file-size limit stops the copy with the destination cut
//      back to its old length and its bytes as they were;
//   2. the document is written from the start, without truncating;
//   3. what is left of a longer old file is cut off, and the file synced.
// A kill or a failing disk during step 2 still leaves the head of the new
// document over the rest of the old one: no rename can help, as the folder
// takes no new files.
ResultCode writeInPlace(OutputFile* out) {
    int dfd;
    do {
        dfd = ::open(out->target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (dfd < 0 && errno == EINTR);
    if (dfd < 0) return failed(out->destination);
    struct stat st;
    const off_t newSize = ::lseek(out->fd, 0, SEEK_END);
    bool ok = newSize >= 0 && ::fstat(dfd, &st) == 0;
    const off_t oldSize = ok ? st.st_size : 0;
    off_t headEnd = newSize;  // where step 2 ends: the tail may be written already
    if (ok && newSize > 0) {
        const int reserved = ::posix_fallocate(dfd, 0, newSize);
        if (reserved == EINVAL || reserved == EOPNOTSUPP || reserved == ENODEV) {
            ok = newSize <= oldSize || copyRange(*out, dfd, oldSize, newSize);
            headEnd = newSize < oldSize ? newSize : oldSize;
        } else if (reserved != 0) {
            errno = reserved;
            ok = false;
        }
        if (!ok) {
            const int error = errno;
            if (newSize > oldSize) ::ftruncate(dfd, oldSize);  // only bytes this run added
            errno = error;
        }
    }
    ok = ok && copyRange(*out, dfd, 0, headEnd) && (oldSize <= newSize || ::ftruncate(dfd, newSize) == 0) &&
         ::fsync(dfd) == 0;
    ResultCode result = ok ? Success : failed(out->destination);
    if (::close(dfd) != 0 && result == Success) result = failed(out->destination);
    ::close(out->fd);
    out->fd = -1;
    return result;
}

// Streamed: the working file's bytes are written into the FIFO or device.
// Canceled when a cancel signal stops a blocked write.
ResultCode streamIntoTarget(OutputFile* out) {
    std::fflush(transcript());  // what was said so far comes before the document
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int dfd;
    do {
        dfd = ::open(out->target.c_str(), flags);
    } while (dfd < 0 && errno == EINTR && !cancelSignalArrived());
    if (dfd < 0) return errno == EINTR ? Canceled : failed(out->destination);
    const int fl = ::fcntl(dfd, F_GETFL);
    ResultCode result = Success;
    if (fl < 0 || ::fcntl(dfd, F_SETFL, fl & ~O_NONBLOCK) != 0 || ::lseek(out->fd, 0, SEEK_SET) != 0)
        result = failed(out->destination);
    char block[65536];
    while (result == Success) {
        const ssize_t n = ::read(out->fd, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) result = failed(out->destination);
            if (errno == EINTR && cancelSignalArrived()) result = Canceled;
            continue;
        }
        for (ssize_t done = 0; done < n && result == Success;) {
            const ssize_t w = ::write(dfd, block + done, static_cast<size_t>(n - done));
            if (w > 0) {
                done += w;
            } else if (w < 0 && errno == EINTR) {
                if (cancelSignalArrived()) result = Canceled;
            } else {
                if (w == 0) errno = ENOSPC;
                result = failed(out->destination);
            }
        }
    }
    if (::close(dfd) != 0 && result == Success) result = failed(out->destination);
    ::close(out->fd);
    out->fd = -1;
    return result;
}

// Where a destination that does not exist is to be made: the name itself,
// or, for a symbolic link whose target is missing, the name its chain of
// links ends in (a relative link counts from the link's folder), as a
// shell's redirection would create it. false, with errno set, when a link
// cannot be read or the chain does not end.
bool nameToCreate(const std::string& destination, std::string* out) {
    std::string path = destination;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return false;
            *out = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            errno = ENOENT;  // it went missing meanwhile, or cannot be reached
            return false;
        }
        char link[4096];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
        if (n < 0) return false;
        if (n == static_cast<ssize_t>(sizeof link)) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string next(link, static_cast<size_t>(n));
        path = next[0] == '/' ? next : folderOf(path) + next;
    }
    errno = ELOOP;
    return false;
}

// Fails with the reason why no file can be made in the temporary folder.
bool failTemporary() {
    noteTemporaryFolderError(temporaryDirectory(), errno);
    return false;
}

}  // namespace

bool prepareOutput(const std::string& destination, OutputFile* out, bool allowUnnamed) {
    *out = OutputFile{};
    out->destination = destination;
    out->target = destination;
    out->mode = creationPermissions();
    struct stat st;
    if (::stat(destination.c_str(), &st) == 0) {
        out->targetExists = true;
        if (S_ISDIR(st.st_mode)) {
            noteSystemError(destination, EISDIR);
            return false;
        }
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            if (::access(destination.c_str(), W_OK) != 0) return fail(destination);
            out->fd = openUnnamedFile(temporaryDirectory());
            if (out->fd < 0) return failTemporary();
            out->kind = OutputFile::Kind::Streamed;
            return true;
        }
        if (!S_ISREG(st.st_mode)) {
            noteSystemFailure(destination, "Not a regular file, FIFO or character device");
            return false;
        }
        if (::access(destination.c_str(), W_OK) != 0) return fail(destination);
        out->mode = static_cast<unsigned>(st.st_mode & 07777);
        char* real = ::realpath(destination.c_str(), nullptr);
        if (real == nullptr) return fail(destination);
        out->target = real;
        std::free(real);
    } else if (errno != ENOENT || !nameToCreate(destination, &out->target)) {
        return fail(destination);
    }
    out->folder = folderOf(out->target);

    int error = EOPNOTSUPP;
    if (allowUnnamed) {
        const std::string folder = out->folder.empty() ? "." : out->folder;
        out->fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (out->fd >= 0) {
            out->kind = OutputFile::Kind::Linked;
            return true;
        }
        error = errno;
    }
    if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
        out->workingName = out->folder + ".nvXXXXXX";
        out->fd = ::mkostemp(out->workingName.data(), O_CLOEXEC);
        if (out->fd >= 0) {
            out->kind = OutputFile::Kind::Named;
            setWorkingFile(out->workingName.c_str());
            return true;
        }
        error = errno;
        out->workingName.clear();
    }
    if (out->targetExists && (error == EACCES || error == EPERM)) {
        // The folder refuses new files, but the destination itself may be written.
        out->fd = openUnnamedFile(temporaryDirectory());
        if (out->fd < 0) return failTemporary();
        out->kind = OutputFile::Kind::InPlace;
        return true;
    }
    noteSystemError(destination, error);
    return false;
}

ResultCode commitOutput(OutputFile* out) {
    switch (out->kind) {
        case OutputFile::Kind::Linked:
        case OutputFile::Kind::Named: {
            const bool ok = replaceTarget(out);
            abandonOutput(out);  // whatever is left of the working file
            return ok ? Success : DestinationOpenFailed;
        }
        case OutputFile::Kind::InPlace:
            return writeInPlace(out);
        case OutputFile::Kind::Streamed:
            return streamIntoTarget(out);
        case OutputFile::Kind::None:
            break;
    }
    return DestinationOpenFailed;
}

void abandonOutput(OutputFile* out) {
    if (out->fd >= 0) ::close(out->fd);
    out->fd = -1;
    if (!out->workingName.empty()) ::unlink(out->workingName.c_str());
    out->workingName.clear();
    clearWorkingFile();
}

}  // namespace norvo
