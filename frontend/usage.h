// The usage text, with its two pauses.
#pragma once

#include <cstdio>

namespace norvo {

// The program's name as it prints it, whatever it was started as.
constexpr const char* kProgramName = "NorvoC32";
constexpr const char* kProgramVersion = "2.55";

// Prints the usage text to out. At each of its two pauses the output is
// flushed and, when wait is set, one character is read from in (end of
// input just goes on); the pause lines are printed either way.
void printUsage(FILE* out, FILE* in, bool wait);

}  // namespace norvo
