// The program: parse, check, name, title, summary, final checks, convert,
// report. Everything is printed to standard output; standard input is read
// only at the overwrite question and the usage text's pauses.
//
// The destination is replaced only by a successful conversion. The engine
// writes a new, uniquely named working file beside the destination, which
// takes the destination's name when the conversion succeeds and is removed
// otherwise, so a failed or cancelled run neither leaves a partial document
// nor loses a file that was there before.
#pragma once

#include <string>
#include <vector>

namespace norvo {

// Runs the program on the arguments after its name; returns the exit
// status: 1 when it stopped before converting, 0 once a conversion ran.
int runConsole(const std::vector<std::string>& args);

}  // namespace norvo
