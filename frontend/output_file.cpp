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

// InPlace and Streamed: the working file's bytes are written into the
// destination. Canceled when a cancel signal stops a blocked write.
ResultCode copyIntoTarget(OutputFile* out) {
    const bool stream = out->kind == OutputFile::Kind::Streamed;
    if (stream) std::fflush(stdout);  // the stream may be standard output itself
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (stream ? O_NONBLOCK : O_TRUNC);
    int dfd;
    do {
        dfd = ::open(out->target.c_str(), flags);
    } while (dfd < 0 && errno == EINTR && !cancelSignalArrived());
    if (dfd < 0) return errno == EINTR ? Canceled : failed(out->destination);
    const int fl = ::fcntl(dfd, F_GETFL);
    ResultCode result = Success;
    if ((stream && (fl < 0 || ::fcntl(dfd, F_SETFL, fl & ~O_NONBLOCK) != 0)) ||
        ::lseek(out->fd, 0, SEEK_SET) != 0)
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
    if (result == Success && !stream && ::fsync(dfd) != 0) result = failed(out->destination);
    if (::close(dfd) != 0 && result == Success) result = failed(out->destination);
    ::close(out->fd);
    out->fd = -1;
    return result;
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
            if (out->fd < 0) return fail(temporaryDirectory());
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
    } else if (errno != ENOENT) {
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
        if (out->fd < 0) return fail(temporaryDirectory());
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
        case OutputFile::Kind::Streamed:
            return copyIntoTarget(out);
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
