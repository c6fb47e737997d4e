// The program: parse, check, name, title, summary, final checks, convert,
// report. Everything is printed to the transcript (transcript.h): standard
// output, or standard error when the document itself goes to standard
// output. Standard input is read only at the overwrite question and the
// usage text's pauses. Standard descriptors that are closed at start are
// opened on /dev/null first, so no file of the run takes their numbers.
//
// The destination is replaced only by a successful conversion: the engine
// writes a working file that has no name until the document is complete
// (output_file.h), so a failed, cancelled or killed run neither leaves a
// partial document nor loses a file that was there before. After each
// failure message, the system's reason, when one is known, goes to standard
// error ("norvoc32: out.pdb: Is a directory").
#pragma once

#include <string>
#include <vector>

namespace norvo {

// Runs the program on the arguments after its name; returns the exit
// status: 1 when it stopped before converting, 0 once a conversion ran.
int runConsole(const std::vector<std::string>& args);

}  // namespace norvo
