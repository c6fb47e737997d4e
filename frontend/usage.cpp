/*
 * Builds the usage screen from fixed tables of text lines and writes it to a stream the caller
 * chooses. The text goes out in three parts, with a pause after the first and second: banner and
 * command line, then the general options, then the image options and notes. Interactive and help
 * output share this one path, and a null input stream is what turns the pauses off.
 */
#include "frontend/usage.h"

#include <cstring>
#include <string>

namespace norvo {

namespace {

const char* const kMakerLines[] = {
    "  by the NorvoC32 project",
    "",
    "  Web : see the Contact section of README.md",
    "",
    "  Mail: questions and reports go to the project's issue tracker",
    "",
};

const char* const kOptionLines[] = {
    "    Options: -h | -? Displays this usage help information",
    "             -iTitle T[i]tle (default title is name of source file)",
    "                         (i.e., \"-iThe Great American Novel\")",
    "             -y      Force overwrite of destination file if it exists",
    "             -T      Force [T]ext conversion",
    "             -rCR    [r]emove [CR] (ASCII 13) characters",
    "             -rLF    [r]emove [LF] (ASCII 10) characters",
    "             -c      [c]onvert CR characters to LF characters",
    "             -sLB{n} Replace [s]ingle [L]ine [B]reaks with {n} spaces",
    "                         If [n] is not specified, the default is 1.",
    "             -tLB{n} Convert [t]ab (ASCII 9) characters to {n} line breaks",
    "                         If [n] is not specified, the default is 2.",
    "                         (i.e., -tLB3 converts each tab to three line breaks)",
    "             -tS{n}  Convert [t]ab characters to {n} spaces (ASCII 32)",
    "                         If [n] is not specified, the default is 8.",
    "                         (i.e., -tS4 converts each tab to four spaces)",
    "             -d{n}   Maximum depth to follow links (0 means only do first page)",
    "                         (i.e., -d2 follows links to a maximum depth of 2.",
    "             -U      Include [U]nresolved link detail",
    "             -S      Force soft page boundaries",
};

const char* const kImageOptionLines[] = {
    "             -I      Include [I]mages",
    "             -Ialt   Include [alt]ernative text of images",
    "             -Is{n}  [s]cale images to a maximum width of {n} pixels",
    "                         If [n] is not specified, the default is 156.",
    "                         (i.e., -Is300 scales images to at most 300 pixels)",
    "             -Ic     Improve image [c]ontrast",
    "             -Id     [d]ither images",
    "             -Idef   Include [I]mages and use these [def]ault options:",
    "                         -Ialt     Include alternative text of images",
    "                         -Is156    Scale images to a maximum of 156 pixels",
    "                         -Ic       Improve image contrast",
    "                         -Id       Dither images",
};

const char* const kNoteLines[] = {
    "      Notes: o If the DestinationFileName is not specified, the",
    "               destination file will have the same name as the",
    "               source file but with a .PDB extension.",
    "             o At most one of the -t options may be used.",
};

// N is deduced from the array reference, so a line can be added to a table without updating a
// count.
template <size_t N>
void printLines(FILE* out, const char* const (&lines)[N]) {
    // Each line is passed as an argument, not as the format, so a percent sign in a table would
    // print as it stands. An empty string gives a blank line.
    for (const char* line : lines) std::fprintf(out, "%s\n", line);
}

// A pause of the usage text; none for --help (in null).
void pause(FILE* out, FILE* in, bool wait) {
    if (in == nullptr) return;
    std::fputs("<Hit return to continue>\n", out);
    // Without this flush, a buffered prompt could stay unseen while the read below blocks.
    std::fflush(out);
    // The result is dropped, so end of input continues like a key. Only one character is taken:
    // typing "x" and return at the first pause leaves the newline to satisfy the second.
    if (wait) std::fgetc(in);
    std::fputs("\n", out);
}

}  // namespace

void printUsage(FILE* out, FILE* in, bool wait) {
    // The banner rule has twice the name's length plus 11 dashes, one more
    // than the spaced-out name and version line below it is wide.
    std::string rule(2 * std::strlen(kProgramName) + 11, '-');
    // Puts a space before each character: the 8 of the name become 16, and "   v. " brings the
    // line to 22 before the version. The rule is 2 * 8 + 11 = 27 dashes, whatever the version's
    // length.
    std::string spaced;
    for (const char* c = kProgramName; *c != 0; ++c) {
        spaced += ' ';
        spaced += *c;
    }
    std::fprintf(out, "\n%s\n%s   v. %s\n%s\n", rule.c_str(), spaced.c_str(), kProgramVersion, rule.c_str());
    printLines(out, kMakerLines);
    // The second newline keeps a blank line before the options even when the pause prints nothing.
    std::fprintf(out, "      Usage: %s {Options} SourceFileName {DestinationFileName}\n\n", kProgramName);
    pause(out, in, wait);
    printLines(out, kOptionLines);
    std::fputs("\n", out);
    pause(out, in, wait);
    printLines(out, kImageOptionLines);
    std::fputs("\n", out);
    printLines(out, kNoteLines);
    std::fflush(out);
}

// With a null input, pause returns before it looks at wait, so the false here has no effect of its
// own.
void printHelp(FILE* out) { printUsage(out, nullptr, false); }

}  // namespace norvo
