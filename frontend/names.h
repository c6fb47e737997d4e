// The names the front end derives from the source name: the destination
// name and the document title.
//
// A name is split at its last "/" into the directory (with that "/") and
// the file name; only "/" separates directories here, a "\" is an ordinary
// character of a file name. The extension is the file name's last "." and
// what follows it; a file name's leading "." (a hidden file) starts no
// extension, and a "." in a directory name is never one.
#pragma once

#include <optional>
#include <string>

#include "engine/core/host.h"

namespace norvo {

// true when name is a web address: it begins with "http://" or "https://"
// in any case.
bool isWebAddress(const std::string& name);

// The directory and file name of source, with ".pdb" in place of the
// extension (or appended when there is none): "book.txt" -> "book.pdb",
// "dir/readme" -> "dir/readme.pdb", "a.b/c" -> "a.b/c.pdb". For a web
// address, a name in the current folder: its file name part with ".pdb".
std::string deriveDestinationName(const std::string& source);

// The file name of source without directory and extension (may be empty).
// For a web address: the last path segment that is not empty, without
// extension, query or fragment ("http://h/guide/" -> "guide",
// "http://h/a/index.html?x" -> "index"), or the host name without port
// when the path has none ("https://docs.example.org/" -> "docs.example.org").
std::string fileNamePart(const std::string& source);

// The title, by the first rule that gives one:
//   1. the -i text, when given and not empty (an empty one counts as none,
//      which would leave the database without a name);
//   2. the name field of the source's database header (up to its first NUL,
//      at most 32 bytes) when the source is a database of type "TEXt" or
//      "ZuTa";
//   3. the title of a book (an EPUB's dc:title), else the source's HTML
//      title, when there is one and it is not empty;
//   4. the file name of the source without extension.
// Files are opened through host, by sourceName as typed.
std::string documentTitle(const std::optional<std::string>& givenTitle, const std::string& sourceName,
                          const HostCallbacks* host);

}  // namespace norvo
