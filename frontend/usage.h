// The usage text, with its two pauses.
#pragma once

#include <cstdio>

namespace norvo {

// The program's name as it prints it, whatever it was started as.
constexpr const char* kProgramName = "NorvoC32";
// The version is the project's, which the build defines as NORVO_VERSION.
constexpr const char* kProgramVersion = NORVO_VERSION;

// Prints the usage text to out. At each of its two pauses the output is
// flushed and, when wait is set, one character is read from in (end of
// input just goes on); the pause lines are printed either way.
void printUsage(FILE* out, FILE* in, bool wait);

// The usage text without its pauses, for --help.
void printHelp(FILE* out);

}  // namespace norvo
