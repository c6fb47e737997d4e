#include "frontend/console_app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/core/host.h"
#include "engine/norvo.h"
#include "frontend/cancel_watch.h"
#include "frontend/console_host.h"
#include "frontend/names.h"
#include "frontend/options.h"
#include "frontend/output_file.h"
#include "frontend/platform_posix.h"
#include "frontend/run_report.h"
#include "frontend/transcript.h"
#include "frontend/usage.h"
#include "frontend/web_fetch.h"

namespace norvo {

namespace {

constexpr int kStopped = 1;    // exit status: stopped before converting
constexpr int kConverted = 0;  // exit status: a conversion ran

// Source and destination are one file when their names are equal or both
// name the same file on disk (another spelling, a link), whatever the names.
bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (isWebAddress(a)) return false;
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The source's full path as the system resolves it (links and ".." as the
// system follows them). A name that does not resolve, such as a missing
// file, is joined to the current directory as it stands, so that opening it
// reports why. false, with the reason noted, when no current directory is
// known or the path does not fit an address.
bool fullPathOf(const std::string& source, std::string* out) {
    if (source.size() >= kAddressCapacity) {
        noteSystemError(source, ENAMETOOLONG);
        return false;
    }
    if (isWebAddress(source)) {  // a web address is whole as it stands
        *out = source;
        return true;
    }
    if (char* real = ::realpath(source.c_str(), nullptr)) {
        *out = real;
        std::free(real);
    } else if (errno == ENAMETOOLONG) {
        noteSystemError(source, errno);
        return false;
    } else if (!source.empty() && source[0] == '/') {
        *out = source;
    } else {
        char cwd[kAddressCapacity];
        if (::getcwd(cwd, sizeof cwd) == nullptr) {
            noteSystemError("current directory", errno);
            return false;
        }
        *out = std::string(cwd) + (cwd[1] != 0 ? "/" : "") + source;
    }
    if (out->size() >= kAddressCapacity) {
        noteSystemError(source, ENAMETOOLONG);
        return false;
    }
    return true;
}

// Parses the arguments with the notes on dropped ones held in notes, to be
// printed once it is known where the transcript goes.
Settings parseHoldingNotes(const std::vector<std::string>& args, std::string* notes) {
    char* text = nullptr;
    size_t size = 0;
    FILE* held = ::open_memstream(&text, &size);
    Settings s = parseArguments(args, held != nullptr ? held : transcript(), stderr);
    if (held != nullptr) {
        std::fclose(held);
        notes->assign(text, size);
    }
    std::free(text);
    return s;
}

// true when name is the file that descriptor fd is open on.
bool isFileOf(int fd, const std::string& name) {
    struct stat open, named;
    return ::fstat(fd, &open) == 0 && ::stat(name.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// The document goes to standard output itself (/dev/stdout, a link to it,
// the file it is redirected to): the transcript must then stay out of it.
// A terminal is no document stream, so it keeps the transcript.
bool isStandardOutput(const std::string& destination) {
    return ::isatty(STDOUT_FILENO) == 0 && isFileOf(STDOUT_FILENO, destination);
}

bool isStandardError(const std::string& destination) { return isFileOf(STDERR_FILENO, destination); }

// The system's reason for the failure just reported, on standard error.
void printReason(const std::string& fullSourcePath, const std::string& sourceName) {
    std::string reason = systemFailure();
    if (reason.empty()) return;
    if (!fullSourcePath.empty() && reason.compare(0, fullSourcePath.size() + 2, fullSourcePath + ": ") == 0)
        reason.replace(0, fullSourcePath.size(), sourceName);
    std::fflush(transcript());
    std::fprintf(stderr, "norvoc32: %s\n", reason.c_str());
}

void printSummary(const Settings& s, const std::string& destination, const std::string& title) {
    const ConversionOptions& o = s.options;
    std::fprintf(transcript(), "\nSource      : %s\n", s.sourceName->c_str());
    std::fprintf(transcript(), "Destination : %s\n", destination.c_str());
    std::fprintf(transcript(), "Title       : %s\n", title.c_str());
    if (o.forceText) std::fprintf(transcript(), "Option      : Force text conversion\n");
    if (o.listUnresolvedLinks) std::fprintf(transcript(), "Option      : Include unresolved link detail\n");
    if (o.removeCR) std::fprintf(transcript(), "Option      : Remove CR characters\n");
    if (o.removeLF) std::fprintf(transcript(), "Option      : Remove LF characters\n");
    if (o.convertCR) std::fprintf(transcript(), "Option      : Convert CR characters to LF characters\n");
    if (o.singleBreakSpaces != -1)
        std::fprintf(transcript(), "Option      : Converting single line breaks to %d space(s)\n",
                     o.singleBreakSpaces);
    if (o.tabLineBreaks != -1) {
        std::fprintf(transcript(), "Option      : Converting tabs to %d line break(s)\n", o.tabLineBreaks);
    } else if (o.tabSpaces != -1) {
        std::fprintf(transcript(), "Option      : Converting tabs to %d space(s)\n", o.tabSpaces);
    }
    if (o.maxLinkDepth >= 0)
        std::fprintf(transcript(), "Option      : Following links to a maximum depth of %d\n",
                     o.maxLinkDepth);
    if (o.softPageBoundaries) std::fprintf(transcript(), "Option      : Force soft page boundaries\n");
    if (o.includeAltText) std::fprintf(transcript(), "Option      : Include alternative text of images\n");
    if (o.includeImages) {
        std::fprintf(transcript(), "Option      : Include images\n");
        if (o.scaleImages)
            std::fprintf(transcript(), "Option      : Scale images to a maximum width of %u pixels\n",
                         static_cast<unsigned>(o.maxImageWidth));
        if (o.improveContrast) std::fprintf(transcript(), "Option      : Improve image contrast\n");
        if (o.ditherImages) std::fprintf(transcript(), "Option      : Dither images\n");
    }
    std::fprintf(transcript(), "\n");
}

// Asks before an existing destination is replaced. true to go on. Any file
// that exists is asked about, whether or not it could be read.
bool mayOverwrite(const std::string& destination) {
    struct stat st;
    if (::stat(destination.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
    std::fprintf(transcript(), "%s already exists.  Overwrite? (y/n) ", destination.c_str());
    std::fflush(transcript());
    int answer = std::fgetc(stdin);
    return answer == 'y' || answer == 'Y';
}

void printResult(int result, const Settings& s, const std::string& destination) {
    switch (result) {
        case Success:
            std::fprintf(transcript(), "Conversion successfully completed.\n");
            break;
        case Canceled:
            std::fprintf(transcript(), "Conversion canceled.\n");
            break;
        case SourceOpenFailed:
            std::fprintf(transcript(), "Error: Failed to open source file %s\n", s.sourceName->c_str());
            break;
        case DestinationOpenFailed:
            std::fprintf(transcript(), "Error: Failed to open destination file %s\n", destination.c_str());
            break;
        case TempFileFailed:
            std::fprintf(transcript(), "Error: Failed to open temporary file\n");
            break;
        case PreprocessFailed:
            std::fprintf(transcript(), "Error: Failed preprocessing step\n");
            break;
        case ConversionFailed:
            std::fprintf(transcript(), "Error: Failed conversion step\n");
            break;
        case UnsupportedSource:
            std::fprintf(transcript(), "Error: Source file is not a supported type\n");
            break;
        default:
            std::fprintf(transcript(), "Error: Unknown\n");
            break;
    }
}

// Runs the engine on a working file and puts the result in place (see
// output_file.h). Returns the engine's result, DestinationOpenFailed when a
// finished document could not be put in place, or Canceled when a cancel
// signal made a host call give up. The reason of a failure is left noted.
int convert(const Settings& s, const std::string& fullSourcePath, const std::string& destination,
            const std::string& title) {
    startCancelWatch();
    clearSystemFailure();
    OutputFile output;
    const bool prepared = prepareOutput(destination, &output);
    const std::string outputFailure = systemFailure();
    clearSystemFailure();
    if (prepared) setDestinationFile(destination.c_str(), output.fd);

    ConversionRequest request;
    request.host = consoleHost();
    request.sourcePath = fullSourcePath.c_str();
    // Without a working file the engine gets a name no open can create, so
    // it reports the destination in its usual order (after the source).
    request.destinationPath = prepared ? destination.c_str() : "";
    request.title = title.c_str();
    request.options = s.options;
    request.localTime = consoleLocalTime();

    consoleDisplay().reset();
    consoleDisplay().setTerminal(transcriptIsTerminal());
    consoleDisplay().setGathering(!transcriptIsTerminal());
    std::fprintf(transcript(), "\n");
    std::fprintf(transcript(), "     Hit <ESC> to cancel...\r");
    consoleDisplay().holdLine();
    std::fflush(transcript());
    resetRunReport();
    deferWebFailures(true);
    int result = convertDocument(request);
    deferWebFailures(false);
    clearDestinationFile();

    // The engine could not open the name it was given; why is the
    // working file's story.
    if (!prepared && result == DestinationOpenFailed) restoreSystemFailure(outputFailure);
    if (prepared) {
        if (result == Success) {
            result = commitOutput(&output);
        } else {
            abandonOutput(&output);
        }
    }
    if (result != Success && (cancelSignalArrived() || webFetchCanceled())) result = Canceled;
    stopCancelWatch();
    return result;
}

}  // namespace

// --help and --version, the GNU way: the first of them before "--" is
// answered on standard output, whatever else the arguments hold. true when
// one was.
bool answerLongOption(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--help") {
            printHelp(stdout);
            return true;
        }
        if (a == "--version") {
            std::printf("norvoc32 %s\n", kProgramVersion);
            std::fflush(stdout);
            return true;
        }
    }
    return false;
}

int runConsole(const std::vector<std::string>& args) {
    // Nothing this program opens may take the place of a closed standard
    // descriptor (a working file as standard output would get the transcript).
    openClosedStandardDescriptors();
    // A file-size limit makes a write fail instead of ending the program,
    // so the conversion unwinds and removes its working file.
    ::signal(SIGXFSZ, SIG_IGN);
    // The usage text waits for a key only when someone is there to read it.
    const bool interactive = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
    if (args.empty()) {
        printUsage(transcript(), stdin, interactive);
        return kStopped;
    }
    if (answerLongOption(args)) return kConverted;
    std::string notes;
    Settings s = parseHoldingNotes(args, &notes);
    std::string destination;
    if (s.sourceName)
        destination = s.destinationName ? *s.destinationName : deriveDestinationName(*s.sourceName);
    // A document written to standard output itself is to be nothing but the
    // document: everything else goes to standard error then, or, when that
    // is the same file too, nowhere.
    // Reasons and the run's report go to standard error, unless that is
    // the document too.
    const bool errorsShown = !(s.sourceName && isStandardError(destination));
    if (!s.showHelp && s.sourceName && isStandardOutput(destination))
        sendTranscriptTo(errorsShown ? STDERR_FILENO : -1);
    std::fputs(notes.c_str(), transcript());
    if (s.showHelp) {
        printUsage(transcript(), stdin, interactive);
        return kStopped;
    }
    if (const char* error = settingsError(s)) {
        std::fputs(error, transcript());
        return kStopped;
    }

    const std::string& source = *s.sourceName;
    // The title rules read a web source as fetched; ESC or a signal stops
    // that fetch as it would stop the conversion.
    const bool fromWeb = isWebAddress(source);
    if (fromWeb) {
        configureWebFetch(s.options.maxLinkDepth != 0, source);
        startCancelWatch();
    }
    const DocumentTitle title = documentTitle(s.givenTitle, source, consoleHost());
    if (fromWeb) stopCancelWatch();
    printSummary(s, destination, title.shown);

    if (sameFile(source, destination)) {
        std::fprintf(transcript(), "Error: The source and destination file names are identical.\n");
        if (!s.destinationName && errorsShown) {
            std::fflush(transcript());
            std::fprintf(stderr,
                         "norvoc32: %s: the default destination is the source itself; name a destination\n",
                         source.c_str());
        }
        return kStopped;
    }
    std::string fullSourcePath;
    clearSystemFailure();
    if (!fullPathOf(source, &fullSourcePath)) {
        std::fprintf(transcript(), "Error: Failed to get full path name of source.\n");
        printReason("", source);
        return kStopped;
    }
    if (!s.forceOverwrite && !mayOverwrite(destination)) {
        std::fprintf(transcript(), "Terminating conversion.\n");
        return kStopped;
    }

    int result = convert(s, fullSourcePath, destination, title.text);
    consoleDisplay().clearHeldLine();
    std::fprintf(transcript(), "\n");
    printResult(result, s, destination);
    if (errorsShown) {
        std::fflush(transcript());
        printRunNotes(stderr, source, destination);
        if (result != Success && result != Canceled && !runFailureExplained())
            printReason(fullSourcePath, source);
        if (result == Success) printRunSummary(stderr, destination);
    }
    return kConverted;
}

}  // namespace norvo
