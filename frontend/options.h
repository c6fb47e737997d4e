// The command line: options, then the source and optionally the destination
// name. An option is an argument beginning with "-", decided by its second
// character (case matters) and, for some, the characters after it; later
// options overwrite what earlier ones set.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/host.h"
#include "engine/norvo.h"

namespace norvo {

struct Settings {
    ConversionOptions options;
    int showHelp = 0;                            // -h, -?
    int forceOverwrite = 0;                      // -y
    std::optional<std::string> sourceName;       // first non-option argument
    std::optional<std::string> destinationName;  // second non-option argument
    std::optional<std::string> givenTitle;       // -itext (text may be empty)
};

// Parses the arguments after the program name. "--" ends the options: every
// argument after it is a name, even one beginning with "-". Every argument
// dropped is
// reported to out: "Extra parameter ignored: %s\n" for a third name,
// "Unrecognized option ignored: %s\n" for an option not understood.
// A count, depth or width that is not a whole decimal number (-dabc,
// -d0x10, -Is12x) keeps the value read from its leading digits (0 for
// none), and warnings gets "norvoc32: -d0x10: \"0x10\" is not a decimal
// number; read as 0\n".
Settings parseArguments(const std::vector<std::string>& args, FILE* out, FILE* warnings = stderr);

// The message of the first check the settings fail, in the order: no
// source, single-break count out of range, two tab options, tab line-break
// count out of range, tab space count out of range. Null when all pass.
// (A help request is checked before these, by the caller.)
const char* settingsError(const Settings& settings);

// A decimal integer: optional leading white space, an optional sign, then
// the digits up to the first non-digit; no digits give 0. Values beyond the
// 32-bit range are held at its ends.
int32_t parseNumber(const char* text);

}  // namespace norvo
