#include "frontend/transcript.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "frontend/cancel_watch.h"

namespace norvo {

namespace {

int transcriptFd = STDOUT_FILENO;

// true when fd takes some bytes without blocking (POLLOUT guarantees
// PIPE_BUF of them for a pipe).
bool writableNow(int fd) {
    struct pollfd p {
        fd, POLLOUT, 0
    };
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
}

// Waits until fd takes bytes again (a descriptor set non-blocking by whoever
// gave it to us). A signal ends the wait.
void waitWritable(int fd) {
    struct pollfd p {
        fd, POLLOUT, 0
    };
    ::poll(&p, 1, -1);
}

// The cookie stream's writer: stdio hears that every byte was written, so a
// failed transcript never turns into an error of the run.
ssize_t writeTranscript(void*, const char* buffer, size_t size) {
    const int fd = transcriptFd;
    size_t done = 0;
    while (fd >= 0 && done < size) {
        size_t chunk = size - done;
        if (cancelSignalArrived()) {
            // No second signal will interrupt a blocked write: only what
            // fits at once is written.
            if (!writableNow(fd)) break;
            if (chunk > PIPE_BUF) chunk = PIPE_BUF;
        }
        const ssize_t n = ::write(fd, buffer + done, chunk);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN && !cancelSignalArrived()) {
            waitWritable(fd);
        } else if (!(n < 0 && errno == EINTR)) {
            break;  // a closed pipe, a full disk: the rest is lost
        }
    }
    return static_cast<ssize_t>(size);
}

FILE* makeTranscript() {
    cookie_io_functions_t io{};
    io.write = &writeTranscript;
    FILE* f = ::fopencookie(nullptr, "w", io);
    if (f == nullptr) return stdout;  // out of memory at start: the plain stream
    if (::isatty(STDOUT_FILENO) != 0) std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
    return f;
}

}  // namespace

FILE* transcript() {
    static FILE* const stream = makeTranscript();
    return stream;
}

void sendTranscriptTo(int fd) {
    std::fflush(transcript());
    transcriptFd = fd;
}

}  // namespace norvo
