#include "frontend/cancel_watch.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace norvo {

namespace {

constexpr int kEscape = 27;

// The signals that cancel, and their dispositions before the watch.
const int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof(kCancelSignals) / sizeof(kCancelSignals[0]);
struct sigaction savedActions[kSignalCount];
struct sigaction savedPipeAction;
bool watching = false;

// Shared with the signal handler; written before the handler can see them.
volatile sig_atomic_t signalSeen = 0;
volatile sig_atomic_t terminalTaken = 0;
volatile sig_atomic_t workingFileSet = 0;
struct termios savedTerminal;
char workingFile[4096];

bool escapeSeen = false;

void restoreTerminal() {
    if (terminalTaken == 0) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalTaken = 0;
}

extern "C" void restoreTerminalAtExit() { restoreTerminal(); }

extern "C" void onCancelSignal(int sig) {
    if (signalSeen == 0) {
        signalSeen = sig;
        return;
    }
    // Only async-signal-safe calls from here on.
    int saved = errno;
    if (terminalTaken != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    if (workingFileSet != 0) ::unlink(workingFile);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    errno = saved;
}

// Takes the terminal for key polling when standard input is the terminal
// of this, the foreground, process group (a background process would be
// stopped by changing it).
void takeTerminal() {
    static bool atExitRegistered = false;
    if (::isatty(STDIN_FILENO) == 0) return;
    if (::tcgetpgrp(STDIN_FILENO) != ::getpgrp()) return;
    struct termios t;
    if (::tcgetattr(STDIN_FILENO, &t) != 0) return;
    savedTerminal = t;
    if (!atExitRegistered) {
        std::atexit(&restoreTerminalAtExit);
        atExitRegistered = true;
    }
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 0;  // reads return at once, with or without a key
    t.c_cc[VTIME] = 0;
    terminalTaken = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) != 0) terminalTaken = 0;
}

// Reads the keys typed so far. A lone ESC counts; an ESC that starts the
// sequence of a cursor or function key ("ESC [" or "ESC O") does not.
void pollKeyboard() {
    unsigned char keys[64];
    ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
    for (ssize_t i = 0; i < n; ++i) {
        if (keys[i] != kEscape) continue;
        if (i + 1 < n && (keys[i + 1] == '[' || keys[i + 1] == 'O')) continue;
        escapeSeen = true;
    }
}

}  // namespace

void startCancelWatch() {
    if (watching) return;
    signalSeen = 0;
    escapeSeen = false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &onCancelSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // a blocked call returns EINTR instead of going on
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kCancelSignals[i], nullptr, &savedActions[i]);
        if (savedActions[i].sa_handler == SIG_IGN) continue;
        ::sigaction(kCancelSignals[i], &action, nullptr);
    }
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &savedPipeAction);
    takeTerminal();
    watching = true;
}

void stopCancelWatch() {
    if (!watching) return;
    restoreTerminal();
    for (int i = 0; i < kSignalCount; ++i) ::sigaction(kCancelSignals[i], &savedActions[i], nullptr);
    ::sigaction(SIGPIPE, &savedPipeAction, nullptr);
    watching = false;
}

void setWorkingFile(const char* path) {
    workingFileSet = 0;
    size_t len = std::strlen(path);
    if (len >= sizeof workingFile) return;
    std::memcpy(workingFile, path, len + 1);
    workingFileSet = 1;
}

void clearWorkingFile() { workingFileSet = 0; }

bool cancelSignalArrived() { return signalSeen != 0; }

bool cancelRequested() {
    if (terminalTaken != 0 && !escapeSeen) pollKeyboard();
    return signalSeen != 0 || escapeSeen;
}

}  // namespace norvo
