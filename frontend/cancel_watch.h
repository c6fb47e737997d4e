// Cancelling a running conversion from outside the engine. While the watch
// is on, the conversion is to be cancelled when
//   - ESC is typed at the terminal: only when standard input is the
//     terminal of a foreground process, which is then switched to
//     non-canonical input without echo, so single keys arrive unbuffered and
//     can be polled without blocking; or
//   - SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives: the handler only records
//     it, and cancelRequested turns it into the answer. A signal that was
//     ignored when the watch began stays ignored. The signal interrupts a
//     system call that blocks (it is not restarted), and the platform layer
//     gives such a call up once cancelSignalArrived, so a blocked read or
//     write cannot hold a cancel back.
// Cancelling this way lets the engine unwind, so its files are closed and
// the working file is removed. A second such signal means the engine did
// not come back: the handler then restores the terminal, removes the
// registered working file and lets the signal end the process.
//
// The terminal's settings are restored when the watch stops, at exit, and
// by that second signal. SIGPIPE is ignored while the watch is on, so a
// closed standard output cannot end the process before it cleans up.
#pragma once

namespace norvo {

void startCancelWatch();
void stopCancelWatch();

// The file a second signal removes (copied; at most 4095 bytes), or none.
void setWorkingFile(const char* path);
void clearWorkingFile();

// Polls the keyboard. true once ESC was typed or a signal arrived.
bool cancelRequested();

// true once a signal that cancels arrived while the watch was on (no
// keyboard polling; safe to ask from anywhere).
bool cancelSignalArrived();

}  // namespace norvo
