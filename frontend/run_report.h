// What a run tells on standard error besides the transcript: the engine's
// notices (host.h, NoticeKind), gathered while the conversion runs and
// printed when it has ended, after the final message:
//
//   - one line per page or image left out, "norvoc32: address: reason", at
//     most kMaxLeftOutLines of them, then "norvoc32: N more left out";
//   - one line per limit of the format reached, with what it cost,
//     "norvoc32: destination: the link table holds 8,000 pages: ...";
//   - why the conversion failed, when the engine knows it, "norvoc32:
//     photo.jpg: arithmetic-coded JPEG is not supported";
//   - for a finished document, the summary: "norvoc32: manual.pdb: 528
//     pages, 96 images (2 left out), 130 unresolved links; 11.7 MB of text
//     in 3.9 MB" (pages, images and links for an HTML source only).
//
// A notice whose reason is the host's own (a page that could not be
// opened) takes the reason the platform layer noted for that name last
// (platform_posix.h), and that failure is then no longer the run's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace norvo {

constexpr uint32_t kMaxLeftOutLines = 20;

// The notice slot of the console host.
void consoleNotice(void* userData, int kind, const char* name, const char* detail, uint32_t count);

// Forgets every notice, as at the start of a conversion.
void resetRunReport();

// Prints the left-out lines, the limits and the failure reasons to out,
// naming the source sourceName and the document destination.
void printRunNotes(FILE* out, const std::string& sourceName, const std::string& destination);

// true when the engine told why the conversion failed.
bool runFailureExplained();

// Prints the summary line of a finished document to out.
void printRunSummary(FILE* out, const std::string& destination);

// A size as the summary shows it: "512 bytes", "1 byte", "11.7 kB", "3.9 MB"
// (decimal units, one decimal).
std::string shownSize(uint64_t bytes);

}  // namespace norvo
