/*
 * Runs the command line viewer: it parses the arguments, opens and reads the document through the
 * host callbacks, and produces the one output asked for. Usage errors end the run before any file
 * is opened. The source file and the document both stay alive until output is finished, because
 * the HTML page fetches its image bitmaps from the file while it is being built. Failures end as
 * one line on standard error and an exit status, with the host's system note added where there is
 * one.
 */
#include "viewer/viewer_app.h"

#include <cstdio>
#include <cstring>

#include "frontend/console_host.h"
#include "frontend/platform_posix.h"
#include "viewer/html_writer.h"
#include "viewer/summary_writer.h"

namespace norvo::viewer {

namespace {

// A file opened through the host, closed on every way out.
class OpenFile {
public:
    // Takes over the handle, which may be null after a failed open; test the object before using
    // get(). The host is only borrowed and must outlive it.
    OpenFile(const HostCallbacks* host, FileHandle h) : host_(host), h_(h) {}
    ~OpenFile() {
        if (h_ != nullptr) host_->close(host_->userData, h_);
    }
    // A copy would close the same handle a second time.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    explicit operator bool() const { return h_ != nullptr; }
    FileHandle get() const { return h_; }

private:
    const HostCallbacks* host_;
    FileHandle h_;
};

constexpr int kDone = 0, kFailed = 1, kUsage = 2;

const char kUsageText[] =
    "Usage: norvoview [--html] DOC.pdb [OUT.html]   write DOC as one HTML page\n"
    "       norvoview --text DOC.pdb                print the text of DOC\n"
    "       norvoview --info DOC.pdb                print a summary of DOC\n"
    "DOC is a Norvo document or a PalmDOC e-book. OUT.html defaults to DOC's\n"
    "name with .html in place of .pdb.\n";

// A null problem means help was asked for: the text goes to standard output with status 0.
// Otherwise it follows the message on standard error with status 2.
int usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "norvoview: %s\n", problem);
    std::fputs(kUsageText, problem != nullptr ? stderr : stdout);
    return problem != nullptr ? kUsage : kDone;
}

int failed(const std::string& name, const std::string& why) {
    std::fprintf(stderr, "norvoview: %s: %s\n", name.c_str(), why.c_str());
    return kFailed;
}

// The reason for a host failure: the system's note when there is one.
std::string hostReason(const ReadFailure& f) {
    const std::string& noted = systemFailure();
    return noted.empty() ? describeFailure(f) : describeFailure(f) + " (" + noted + ")";
}

bool writeAll(FILE* out, const std::string& s) {
    // fwrite may only fill the buffer, so an error such as a full disk can first show at the
    // flush; both must succeed.
    return std::fwrite(s.data(), 1, s.size(), out) == s.size() && std::fflush(out) == 0;
}

}  // namespace

std::string defaultHtmlName(const std::string& document) {
    std::string base = document;
    const size_t slash = base.rfind('/');
    const size_t dot = base.rfind('.');
    // The dot must come after the last slash, or a directory name could pass for an extension.
    // "x/Book.PDB" gives "x/Book.html", while "notes.txt" gives "notes.txt.html".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && base.size() - dot == 4 &&
        strcasecmp(base.c_str() + dot, ".pdb") == 0)
        base.resize(dot);
    return base + ".html";
}

std::string describeFailure(const ReadFailure& f) {
    char where[96];
    // A record number of 0 or more places the fault inside a record. Otherwise offset counts from
    // the start of the database, and the bytes past the header are divided by the entry size, so
    // any byte of an entry names that same entry.
    if (f.record >= 0)
        std::snprintf(where, sizeof where, "record %d, byte %u (file offset %u)", f.record, f.offset,
                      f.fileOffset);
    else if (f.offset >= kDatabaseHeaderSize)
        std::snprintf(where, sizeof where, "record list entry %u (file offset %u)",
                      (f.offset - kDatabaseHeaderSize) / kRecordEntrySize, f.fileOffset);
    else
        std::snprintf(where, sizeof where, "database header, byte %u", f.offset);
    return std::string(where) + ": " + f.what;
}

int runViewer(const std::vector<std::string>& args) {
    enum { Html, Text, Info } mode = Html;
    std::vector<std::string> names;
    bool optionsEnd = false;
    // The last mode option wins, and options may follow file names. After "--" every argument is a
    // name, which allows documents whose names begin with "-"; a lone "-" is a name too.
    for (const std::string& a : args) {
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (a == "-h" || a == "--help")) {
            return usage(nullptr);
        } else if (!optionsEnd && a == "--html") {
            mode = Html;
        } else if (!optionsEnd && a == "--text") {
            mode = Text;
        } else if (!optionsEnd && a == "--info") {
            mode = Info;
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else {
            names.push_back(a);
        }
    }
    if (names.empty()) return usage("no document named");
    // Only the HTML mode takes a second name, for its output.
    if (names.size() > (mode == Html ? 2u : 1u)) return usage("too many file names");
    const std::string& source = names[0];

    const HostCallbacks* host = consoleHost();
    // The system note outlasts the call that set it, so it is cleared to keep an older one from
    // being reported for this open.
    clearSystemFailure();
    OpenFile file(host, host->open(host->userData, source.c_str(), OpenExisting));
    if (!file) return failed(source, systemFailure().empty() ? "cannot open" : systemFailure());

    Document document;
    ReadFailure failure;
    // Only a failure of the host itself gets the system note; a fault in the document's content is
    // described by its place alone.
    if (!readDocument(host, file.get(), &document, &failure))
        return failed(source, failure.hostFailure ? hostReason(failure) : describeFailure(failure));

    // From here on failures set status instead of returning, so that every path reaches
    // releaseDocument.
    int status = kDone;
    if (mode == Text) {
        if (!writeAll(stdout, documentText(document))) status = failed("standard output", "cannot write");
    } else if (mode == Info) {
        if (!writeAll(stdout, documentSummary(document))) status = failed("standard output", "cannot write");
    } else {
        const std::string target = names.size() > 1 ? names[1] : defaultHtmlName(source);
        // Called by writeHtml for each bitmap it needs. It captures locals by reference, so it
        // must not be kept beyond this block, and index must be below the image count. The string
        // is sized first because the read fills it in place.
        BitmapSource bitmaps = [&](uint32_t index, std::string* bitmap, std::string* error) {
            bitmap->assign(document.images.data[index].bitmapSize, '\0');
            ReadFailure f;
            if (readImageBitmap(host, file.get(), document, index, reinterpret_cast<uint8_t*>(bitmap->data()),
                                &f))
                return true;
            *error = hostReason(f);
            return false;
        };
        std::string html, error;
        // The whole page is built before the output is opened, so a bitmap that cannot be read
        // leaves an existing output file untouched.
        if (!writeHtml(document, bitmaps, &html, &error)) {
            status = failed(source, error);
        } else {
            clearSystemFailure();
            OpenFile out(host, host->open(host->userData, target.c_str(), CreateOrTruncate));
            const int32_t size = static_cast<int32_t>(html.size());
            // The handle is tested before it is used, and a short write counts as a failure just
            // as an error does.
            if (!out ||
                host->write(host->userData, out.get(), static_cast<uint32_t>(size), html.data()) != size)
                status = failed(target, systemFailure().empty() ? "cannot write" : systemFailure());
        }
    }
    releaseDocument(host, &document);
    return status;
}

}  // namespace norvo::viewer
