#include "frontend/console_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "engine/html/paths.h"
#include "engine/core/host.h"
#include "frontend/cancel_watch.h"
#include "frontend/console_host.h"
#include "frontend/names.h"
#include "frontend/options.h"
#include "frontend/platform_posix.h"
#include "frontend/usage.h"

namespace norvo {

namespace {

constexpr int kStopped = 1;    // exit status: stopped before converting
constexpr int kConverted = 0;  // exit status: a conversion ran

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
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

// Asks before an existing destination is replaced. true to go on.
bool mayOverwrite(const std::string& destination) {
    const HostCallbacks* host = consoleHost();
    FileHandle h = host->open(host->userData, destination.c_str(), 0);
    if (h == nullptr) return true;
    host->close(host->userData, h);
    std::printf("%s already exists.  Overwrite? (y/n) ", destination.c_str());
    std::fflush(stdout);
    int answer = std::fgetc(stdin);
    return answer == 'y' || answer == 'Y';
}

// Where the finished document goes: an existing destination is replaced
// where it really lies (a symbolic link keeps pointing at the new document)
// and keeps its permission bits, as writing into it would have kept them.
// A destination that exists but may not be written is refused, as opening
// it for writing would be.
struct Target {
    std::string path;  // the name the working file is renamed to
    unsigned mode;     // permission bits of the new file
    bool writable;
};

Target resolveTarget(const std::string& destination) {
    Target t{destination, creationPermissions(), true};
    struct stat st;
    if (::stat(destination.c_str(), &st) != 0) return t;
    t.writable = ::access(destination.c_str(), W_OK) == 0;
    t.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (char* real = ::realpath(destination.c_str(), nullptr)) {
        t.path = real;
        std::free(real);
    }
    return t;
}

// Creates the working file beside the target, with the target's
// permissions, and returns its name; empty when it cannot be created.
std::string createWorkingFile(const Target& target) {
    if (!target.writable) return std::string();
    std::string name = target.path + ".XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) return std::string();
    ::fchmod(fd, static_cast<mode_t>(target.mode));
    ::close(fd);
    return name;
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

// Runs the engine on a working file and puts the result in place. Returns
// the engine's result, or DestinationOpenFailed when a finished document
// could not take the destination's name.
int convert(const Settings& s, const std::string& fullSourcePath, const std::string& destination,
            const std::string& title) {
    startCancelWatch();
    const Target target = resolveTarget(destination);
    std::string working = createWorkingFile(target);
    if (!working.empty()) setWorkingFile(working.c_str());

    ConversionRequest request;
    request.host = consoleHost();
    request.sourcePath = fullSourcePath.c_str();
    // Without a working file the engine gets a name no open can create, so
    // it reports the destination in its usual order (after the source).
    request.destinationPath = working.c_str();
    request.title = title.c_str();
    request.options = s.options;
    request.options.followAllHosts = 0;
    request.localTime = consoleLocalTime();

    consoleDisplay().reset();
    std::printf("\n");
    std::printf("     Hit <ESC> to cancel...\r");
    std::fflush(stdout);
    int result = convertDocument(request);

    if (!working.empty()) {
        if (result == Success) {
            if (::rename(working.c_str(), target.path.c_str()) != 0) {
                ::unlink(working.c_str());
                result = DestinationOpenFailed;
            }
        } else {
            ::unlink(working.c_str());
        }
        clearWorkingFile();
    }
    stopCancelWatch();
    return result;
}

}  // namespace

int runConsole(const std::vector<std::string>& args) {
    if (args.empty()) {
        printUsage(stdout, stdin);
        return kStopped;
    }
    Settings s = parseArguments(args, stdout);
    if (s.showHelp) {
        printUsage(stdout, stdin);
        return kStopped;
    }
    if (const char* error = settingsError(s)) {
        std::fputs(error, stdout);
        return kStopped;
    }

    const std::string& source = *s.sourceName;
    std::string destination = s.destinationName ? *s.destinationName : deriveDestinationName(source);
    std::string title = documentTitle(s.givenTitle, source, consoleHost());
    printSummary(s, destination, title);

    if (equalIgnoringCase(source, destination)) {
        std::printf("Error: The source and destination file names are identical.\n");
        return kStopped;
    }
    char fullSourcePath[kAddressCapacity];
    if (makeAbsolutePath(source.c_str(), fullSourcePath, posixDirectories()) == 0) {
        std::printf("Error: Failed to get full path name of source.\n");
        return kStopped;
    }
    if (!s.forceOverwrite && !mayOverwrite(destination)) {
        std::printf("Terminating conversion.\n");
        return kStopped;
    }

    int result = convert(s, fullSourcePath, destination, title);
    std::printf("\n");
    printResult(result, s, destination);
    return kConverted;
}

}  // namespace norvo
