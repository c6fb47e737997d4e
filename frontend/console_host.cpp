#include "frontend/console_host.h"

#include <cstdio>

#include "frontend/cancel_watch.h"
#include "frontend/platform_posix.h"

namespace norvo {

namespace {

int consoleProgress(void*, int kind, void* data) {
    consoleDisplay().report(kind, data);
    return cancelRequested() ? 0 : 1;
}

const HostCallbacks kConsoleHost{
    nullptr,    posixOpen,     posixClose, posixSeek, posixRead,
    posixWrite, posixOpenTemp, posixAlloc, posixFree, consoleProgress,
};

}  // namespace

const HostCallbacks* consoleHost() { return &kConsoleHost; }

ProgressDisplay& consoleDisplay() {
    static ProgressDisplay display(stdout);
    return display;
}

}  // namespace norvo
