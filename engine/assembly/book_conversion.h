// The EPUB input path: a book's archive read as the pages of an HTML
// conversion.
//
// ALGORITHM
// The archive's directory is read (engine/archive). A book with encrypted
// entries, or whose META-INF/encryption.xml encrypts anything but fonts
// (the font obfuscation every reader undoes), is refused. The container
// names the package document; the package gives the spine, and its
// navigation document (EPUB 3) or NCX (EPUB 2) the table of contents
// (book_package.h). Every page address of the book is the book's root (the
// source's address and "/") followed by the entry's name, so that the HTML
// path resolves links between the book's files as between a site's pages,
// and an address that leaves the root is no entry: links out of the book
// stay links out. The spine's pages and the table of contents start the
// page list (book_pages.h); pages and images are then opened through the
// job's openEntry, which extracts each entry into a host temporary file
// that vanishes when the page loader closes it.
//
// What can be read is converted: without a container the first package
// document in the archive is used; without a package, every XHTML and
// HTML entry in archive order is the spine. Each spine item missing from
// the archive, each entry that cannot be extracted and the SVG images left
// out are told to the user (the host's notice), one line each.
//
// REFERENCES
// EPUB 3.3, 4 (the Open Container Format) and 5 (the package document);
// EPUB Open Container Format 3.0.1, 3.5.2.2 (encryption.xml) and 4 (font
// obfuscation).
#pragma once

#include <cstdint>

#include "engine/container/input_job.h"
#include "engine/core/host.h"
#include "engine/core/host_io.h"

namespace norvo {

// How a book conversion that did not convert ended, beyond its StepResult.
enum class BookEnd : uint8_t {
    Converted,   // the StepResult says it all
    Refused,     // encrypted, protected or beyond the archive limits: not converted
    Unreadable,  // nothing of the book could be read
};

// Converts the book that is the job's source. sourceName is its address.
// Failed with *end Refused or Unreadable when the book was not converted
// for what it is; Failed with Converted when a host call failed.
StepResult convertBook(InputJob* job, const char* sourceName, BookEnd* end);

// The package's dc:title of the book in source, in document bytes: at most
// lastIndex + 1 characters and a NUL into out. False when the source is
// not a book or has no title.
bool readBookTitle(const HostCallbacks* host, FileHandle source, char* out, int lastIndex);

}  // namespace norvo
