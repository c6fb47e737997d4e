/*
 * Gathers the engine's notices during a conversion and prints them afterwards as notes and a
 * one-line summary. consoleNotice files each notice by kind into the single report object, which
 * the print functions only read. resetRunReport has to run before each conversion, or the lines
 * and figures of the previous one carry over. Left-out items without a detail take their reason
 * from the platform layer's failure notes, so they must be handled before another failure replaces
 * the latest one.
 */
#include "frontend/run_report.h"

#include <vector>

#include "engine/core/host.h"
#include "frontend/platform_posix.h"

namespace norvo {

namespace {

struct RunReport {
    std::vector<std::string> leftOut;  // the first kMaxLeftOutLines lines, "address: reason"
    uint64_t moreLeftOut = 0;
    std::vector<std::string> limits;
    std::vector<std::string> failures;  // "name: reason"; an empty name is the source
    bool finished = false;              // the figures arrived
    uint64_t pages = 0, images = 0, imagesLeftOut = 0, unresolved = 0;
    bool html = false, hasText = false;
    uint64_t text = 0, document = 0;
};

RunReport report;

// The reason the platform layer noted for name, which a host call on it
// failed with; that failure is then not the run's.
std::string hostReasonFor(const char* name) {
    // The ": " belongs to the prefix so that "a.htm" does not match a note on "a.html". For
    // "a.htm: No such file" the prefix is 7 characters long and the reason starts at index 7.
    const std::string prefix = std::string(name) + ": ";
    const std::string& last = lastSystemFailure();
    std::string reason = last.compare(0, prefix.size(), prefix) == 0 ? last.substr(prefix.size()) : "";
    // The first noted failure is cleared only if it concerns this name; one noted for another file
    // stays as the run's reason.
    if (systemFailure().compare(0, prefix.size(), prefix) == 0) clearSystemFailure();
    return reason.empty() ? "could not be read" : reason;
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void consoleNotice(void*, int kind, const char* name, const char* detail, uint32_t count) {
    switch (kind) {
        case PageLeftOut:
        case ImageLeftOut: {
            if (name == nullptr) return;
            // With 25 items left out, 20 are kept as lines and moreLeftOut reaches 5.
            if (report.leftOut.size() >= kMaxLeftOutLines) {
                report.moreLeftOut += 1;
                if (detail == nullptr) hostReasonFor(name);  // the failure is accounted for
                return;
            }
            report.leftOut.push_back(std::string(name) + ": " +
                                     (detail != nullptr ? detail : hostReasonFor(name)));
            return;
        }
        case LimitReached:
            if (detail != nullptr) report.limits.push_back(detail);
            return;
        case FailureReason:
            // Name and reason are joined by a newline, where printRunNotes splits them; a null
            // name becomes an empty one.
            if (detail != nullptr)
                report.failures.push_back(std::string(name != nullptr ? name : "") + "\n" + detail);
            return;
        case PagesConverted:
            report.html = true;
            report.pages = count;
            return;
        case ImagesConverted:
            report.images = count;
            return;
        case ImagesLeftOut:
            report.imagesLeftOut = count;
            return;
        case UnresolvedLinks:
            report.unresolved = count;
            return;
        case TextSize:
            report.hasText = true;
            report.text = count;
            return;
        case DocumentSize:
            // This notice alone lets printRunSummary print; without it the figures gathered so far
            // stay unshown.
            report.finished = true;
            report.document = count;
            return;
        default:
            return;
    }
}

void resetRunReport() { report = RunReport(); }

void printRunNotes(FILE* out, const std::string& sourceName, const std::string& destination) {
    for (const std::string& line : report.leftOut) std::fprintf(out, "norvoc32: %s\n", line.c_str());
    if (report.moreLeftOut > 0)
        std::fprintf(out, "norvoc32: %llu more left out\n",
                     static_cast<unsigned long long>(report.moreLeftOut));
    for (const std::string& line : report.limits)
        std::fprintf(out, "norvoc32: %s: %s\n", destination.c_str(), line.c_str());
    for (const std::string& f : report.failures) {
        const size_t cut = f.find('\n');
        // A newline at index 0 means the engine gave no name, so the source's name is shown.
        const std::string name = cut == 0 ? sourceName : f.substr(0, cut);
        std::fprintf(out, "norvoc32: %s: %s\n", name.c_str(), f.c_str() + cut + 1);
    }
    std::fflush(out);
}

// A failure notice without a detail is not stored and so does not count as an explanation.
bool runFailureExplained() { return !report.failures.empty(); }

void printRunSummary(FILE* out, const std::string& destination) {
    if (!report.finished) return;
    std::string line;
    if (report.html) {
        line = plural(report.pages, "page", "pages");
        // Images are mentioned even if all were left out: 0 converted and 3 left out gives "0
        // images (3 left out)".
        if (report.images + report.imagesLeftOut > 0) {
            line += ", " + plural(report.images, "image", "images");
            if (report.imagesLeftOut > 0) line += " (" + std::to_string(report.imagesLeftOut) + " left out)";
        }
        line += ", " + plural(report.unresolved, "unresolved link", "unresolved links") + "; ";
    }
    if (report.hasText) line += shownSize(report.text) + " of text in ";
    line += shownSize(report.document);
    std::fprintf(out, "norvoc32: %s: %s\n", destination.c_str(), line.c_str());
    std::fflush(out);
}

std::string shownSize(uint64_t bytes) {
    if (bytes < 1000) return plural(bytes, "byte", "bytes");
    char text[32];
    // The limit is where one decimal would round up to "1000.0 kB": 999,949 bytes show as "999.9
    // kB", 999,950 as "1.0 MB".
    if (bytes < 999950) {
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    }
    return text;
}

}  // namespace norvo
