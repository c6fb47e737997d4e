// The console host's runTasks slot: a pool of worker threads that runs the
// engine's batches of independent tasks.
//
// The calling thread takes part in every batch, so a pool of N workers has
// N - 1 threads of its own; they are started on the first batch and wait for
// the next one in between. A batch hands out its tasks one at a time, in
// index order, to whichever thread is free, and returns when the last task
// has returned. Batches come one at a time (the engine runs one conversion,
// and a task never starts a batch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvo {

// The most workers a pool has, whatever the machine or NORVO_JOBS says.
constexpr uint32_t kMaxWorkers = 32;

// The worker count NORVO_JOBS asks for: a whole number 1 .. 32, or empty
// for a value that is not (absent, empty, 0, negative, not a number; a
// number above 32 gives 32).
std::optional<uint32_t> parseJobCount(const char* value);

// The number of workers the console uses: NORVO_JOBS when it is a valid
// count, else the online processors, at most kMaxWorkers. A set value that is
// not a count is ignored with a warning on standard error (once).
uint32_t consoleWorkerCount();

// The runTasks slot of the console host (userData is ignored). With one
// worker every task runs on the calling thread, in order.
void poolRunTasks(void* userData, uint32_t count, void (*task)(void* arg), void* const* args);

}  // namespace norvo
