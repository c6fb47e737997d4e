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

// The system's reason for the failure just reported, on standard error.
void printReason(const std::string& fullSourcePath, const std::string& sourceName) {
    std::string reason = systemFailure();
    if (reason.empty()) return;
    if (!fullSourcePath.empty() && reason.compare(0, fullSourcePath.size() + 2, fullSourcePath + ": ") == 0)
        reason.replace(0, fullSourcePath.size(), sourceName);
    std::fflush(stdout);
    std::fprintf(stderr, "norvoc32: %s\n", reason.c_str());
}

void printSummary(const Settings& s, const std::string& destination, const std::string& title) {
    const ConversionOptions& o = s.options;
    std::printf("\nSource      : %s\n", s.sourceName->c_str());
    std::printf("Destination : %s\n", destination.c_str());
    std::printf("Title       : %s\n", title.c_str());
    if (o.forceText) std::printf("Option      : Force text conversion\n");
    if (o.listUnresolvedLinks) std::printf("Option      : Include unresolved link detail\n");
    if (o.removeCR) std::printf("Option      : Remove CR characters\n");
    if (o.removeLF) std::printf("Option      : Remove LF characters\n");
    if (o.convertCR) std::printf("Option      : Convert CR characters to LF characters\n");
    if (o.singleBreakSpaces != -1)
        std::printf("Option      : Converting single line breaks to %d space(s)\n", o.singleBreakSpaces);
    if (o.tabLineBreaks != -1) {
        std::printf("Option      : Converting tabs to %d line break(s)\n", o.tabLineBreaks);
    } else if (o.tabSpaces != -1) {
        std::printf("Option      : Converting tabs to %d space(s)\n", o.tabSpaces);
    }
    if (o.maxLinkDepth >= 0)
        std::printf("Option      : Following links to a maximum depth of %d\n", o.maxLinkDepth);
    if (o.softPageBoundaries) std::printf("Option      : Force soft page boundaries\n");
    if (o.includeAltText) std::printf("Option      : Include alternative text of images\n");
    if (o.includeImages) {
        std::printf("Option      : Include images\n");
        if (o.scaleImages)
            std::printf("Option      : Scale images to a maximum width of %u pixels\n",
                        static_cast<unsigned>(o.maxImageWidth));
        if (o.improveContrast) std::printf("Option      : Improve image contrast\n");
        if (o.ditherImages) std::printf("Option      : Dither images\n");
    }
    std::printf("\n");
}

// Asks before an existing destination is replaced. true to go on. Any file
// that exists is asked about, whether or not it could be read.
bool mayOverwrite(const std::string& destination) {
    struct stat st;
    if (::stat(destination.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return true;
    std::printf("%s already exists.  Overwrite? (y/n) ", destination.c_str());
    std::fflush(stdout);
    int answer = std::fgetc(stdin);
    return answer == 'y' || answer == 'Y';
}

void printResult(int result, const Settings& s, const std::string& destination) {
    switch (result) {
        case Success:
            std::printf("Conversion successfully completed.\n");
            break;
        case Canceled:
            std::printf("Conversion canceled.\n");
            break;
        case SourceOpenFailed:
            std::printf("Error: Failed to open source file %s\n", s.sourceName->c_str());
            break;
        case DestinationOpenFailed:
            std::printf("Error: Failed to open destination file %s\n", destination.c_str());
            break;
        case TempFileFailed:
            std::printf("Error: Failed to open temporary file\n");
            break;
        case PreprocessFailed:
            std::printf("Error: Failed preprocessing step\n");
            break;
        case ConversionFailed:
            std::printf("Error: Failed conversion step\n");
            break;
        case UnsupportedSource:
            std::printf("Error: Source file is not a supported type\n");
            break;
        default:
            std::printf("Error: Unknown\n");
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
    request.options.followAllHosts = 0;
    request.localTime = consoleLocalTime();

    consoleDisplay().reset();
    std::printf("\n");
    std::printf("     Hit <ESC> to cancel...\r");
    std::fflush(stdout);
    int result = convertDocument(request);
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

int runConsole(const std::vector<std::string>& args) {
    // A file-size limit makes a write fail instead of ending the program,
    // so the conversion unwinds and removes its working file.
    ::signal(SIGXFSZ, SIG_IGN);
    // The usage text waits for a key only when someone is there to read it.
    const bool interactive = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0;
    if (args.empty()) {
        printUsage(stdout, stdin, interactive);
        return kStopped;
    }
    Settings s = parseArguments(args, stdout);
    if (s.showHelp) {
        printUsage(stdout, stdin, interactive);
        return kStopped;
    }
    if (const char* error = settingsError(s)) {
        std::fputs(error, stdout);
        return kStopped;
    }

    const std::string& source = *s.sourceName;
    std::string destination = s.destinationName ? *s.destinationName : deriveDestinationName(source);
    // The title rules read a web source as fetched; ESC or a signal stops
    // that fetch as it would stop the conversion.
    const bool fromWeb = isWebAddress(source);
    if (fromWeb) {
        configureWebFetch(s.options.maxLinkDepth != 0, source);
        startCancelWatch();
    }
    std::string title = documentTitle(s.givenTitle, source, consoleHost());
    if (fromWeb) stopCancelWatch();
    printSummary(s, destination, title);

    if (sameFile(source, destination)) {
        std::printf("Error: The source and destination file names are identical.\n");
        return kStopped;
    }
    std::string fullSourcePath;
    clearSystemFailure();
    if (!fullPathOf(source, &fullSourcePath)) {
        std::printf("Error: Failed to get full path name of source.\n");
        printReason("", source);
        return kStopped;
    }
    if (!s.forceOverwrite && !mayOverwrite(destination)) {
        std::printf("Terminating conversion.\n");
        return kStopped;
    }

    int result = convert(s, fullSourcePath, destination, title);
    std::printf("\n");
    printResult(result, s, destination);
    if (result != Success && result != Canceled) printReason(fullSourcePath, source);
    return kConverted;
}

}  // namespace norvo
