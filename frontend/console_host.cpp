/*
 * Supplies the callback table through which the engine opens files, reports progress and runs
 * tasks. An open is routed to the working file, the web fetch or the plain platform call, and a
 * close also drops what the web side holds for the handle. The destination's name and descriptor
 * are shared state, set before convertDocument and cleared after it.
 */
#include "frontend/console_host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "frontend/cancel_watch.h"
#include "frontend/names.h"
#include "frontend/platform_posix.h"
#include "frontend/run_report.h"
#include "frontend/task_pool.h"
#include "frontend/transcript.h"
#include "frontend/web_fetch.h"

namespace norvo {

namespace {

// The last moment a document can be dated with, in seconds since 1970: its
// dates count unsigned 32-bit seconds from 1904-01-01 (2,082,844,800
// seconds before 1970), so they end at 2040-02-06 06:28:15.
constexpr long long kLastDocumentDate = 0xFFFFFFFFll - 2082844800ll;

// Borrowed, not copied: the caller's string must outlive the run, until clearDestinationFile.
const char* destinationName = nullptr;
int destinationFd = -1;

FileHandle consoleOpen(void* userData, const char* name, int mode) {
    if (mode == 1 && destinationName != nullptr && name != nullptr && std::strcmp(name, destinationName) == 0)
        return posixAdoptEmptied(destinationFd, name);
    if (mode == 0 && name != nullptr && isWebAddress(name)) return webOpen(name);
    return posixOpen(userData, name, mode);
}

int consoleClose(void* userData, FileHandle h) {
    // Done for every handle, web or not, and before the close, while h still stands for this file.
    webForget(h);
    return posixClose(userData, h);
}

int consoleDescribe(void*, FileHandle h, HandleOrigin* origin) { return webDescribe(h, origin); }

int consoleProgress(void*, int kind, void* data) {
    consoleDisplay().report(kind, data);
    // ESC is polled here, so a key typed between two reports takes effect at the next one.
    return cancelRequested() ? 0 : 1;
}

// Entries are positional and must follow the field order of HostCallbacks.
const HostCallbacks kConsoleHost{
    nullptr,    consoleOpen, consoleClose,    posixSeek,       posixRead,     posixWrite,   posixOpenTemp,
    posixAlloc, posixFree,   consoleProgress, consoleDescribe, consoleNotice, poolRunTasks,
};

}  // namespace

const HostCallbacks* consoleHost() { return &kConsoleHost; }

void setDestinationFile(const char* name, int fd) {
    destinationName = name;
    destinationFd = fd;
}

// Does not close the descriptor: convert still commits or abandons the working file afterwards.
void clearDestinationFile() {
    destinationName = nullptr;
    destinationFd = -1;
}

LocalTime consoleLocalTime() {
    std::time_t now = std::time(nullptr);
    bool utc = false;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(epoch, &end, 10);
        // strtoll alone would accept " 5", "-5" and the start of "12x"; errno catches overflow,
        // and the cast back catches a narrower time_t.
        const bool number = *epoch >= '0' && *epoch <= '9' && *end == 0 && errno == 0 &&
                            static_cast<long long>(static_cast<std::time_t>(v)) == v;
        // The limit is 4294967295 - 2082844800 = 2212122495; one second more warns and keeps the
        // current local time.
        if (number && v <= kLastDocumentDate) {
            now = static_cast<std::time_t>(v);
            utc = true;
        } else if (number) {
            std::fprintf(stderr,
                         "norvoc32: SOURCE_DATE_EPOCH lies beyond 2040-02-06, the last date a document "
                         "holds; ignored\n");
        } else {
            std::fprintf(stderr, "norvoc32: SOURCE_DATE_EPOCH is not a number of seconds; ignored\n");
        }
    }
    LocalTime t;
    std::tm tm;
    if (now == static_cast<std::time_t>(-1) ||
        (utc ? ::gmtime_r(&now, &tm) : ::localtime_r(&now, &tm)) == nullptr)
        return t;
    // tm counts years from 1900 and months from 0, so March 2024 arrives as 124 and 2.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    return t;
}

ProgressDisplay& consoleDisplay() {
    // Built at the first call with the transcript of that moment, so runConsole must redirect the
    // transcript earlier.
    static ProgressDisplay display(transcript());
    return display;
}

}  // namespace norvo
