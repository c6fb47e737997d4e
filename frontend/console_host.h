// The console host: the host table the front end hands to the engine. Its
// file, temporary-file and memory slots are the POSIX platform layer (open
// gives the engine's destination the working file, see setDestinationFile); its
// progress slot shows every report on the console's progress display and
// answers 0 (cancel) once the cancel watch has seen ESC or a signal. Opening
// an http or https address (mode 0) fetches it (web_fetch.h), and the
// describe slot tells the engine such a handle's type and final address;
// the notice slot gathers the run's report (run_report.h); the runTasks
// slot is the worker pool of frontend/task_pool.h.
// userData is null: the callbacks keep no state there.
#pragma once

#include "engine/core/host.h"
#include "engine/norvo.h"
#include "frontend/progress_display.h"

namespace norvo {

const HostCallbacks* consoleHost();

// While set, the engine's open of name in mode 1 (its destination) gives a
// handle on the working file fd, emptied, instead of a file of that name.
void setDestinationFile(const char* name, int fd);
void clearDestinationFile();

// The time a document is dated with: the local time now, or, when the
// environment sets SOURCE_DATE_EPOCH to a number of seconds since 1970, that
// moment in UTC, so two runs on the same input give the same bytes. A value
// that is not such a number, or one after 2040-02-06 06:28:15 UTC (the last
// date a document holds), is ignored with a warning on standard error.
LocalTime consoleLocalTime();

// The display the progress slot writes to: standard output.
ProgressDisplay& consoleDisplay();

}  // namespace norvo
