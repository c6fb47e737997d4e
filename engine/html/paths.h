// Addresses of pages and images: local paths (drive letters, UNC names,
// backslashes or slashes) and web-style URLs, held in 2048-byte buffers as
// byte strings of at most 2047 characters.
//
// All pointer arguments are non-null and NUL-terminated. Whatever the length
// of an input, nothing is written past the capacity of an output; copies are
// cut to fit unless an operation says it fails instead.
#pragma once

#include <cstdint>

#include "engine/core/request.h"

namespace norvo {

constexpr uint32_t kSiteKeyCapacity = 256;

enum PathKind : int {
    RelativeReference = 0,
    DrivePath = 1,         // a letter, ":", then "\" or "/"
    UncPath = 2,           // "\\"
    RootRelativePath = 3,  // "/"
    WebAddress = 4,        // "http://" or "https://"
    FileUrl = 5,           // "file://"
    MailAddress = 6,       // "mailto:"
    ScriptAddress = 7,     // "javascript:"
    ExternalDocument = 8,  // "norvo:"
    FtpAddress = 9,        // "ftp://"
};

PathKind classifyPath(const char* address);

// The address up to and including its last separator (empty when none);
// for web addresses and file URLs only separators after the scheme's "//"
// count.
char* directoryOf(const char* address, char out[kAddressCapacity]);

// Splits at the first "#". False when a part exceeds 2047 characters
// (both outputs are then empty).
bool splitFragment(const char* address, char path[kAddressCapacity], char fragment[kAddressCapacity]);

// Joins reference to the base directory; out, or null on failure: a
// relative reference needs a base of kind 1 to 5 with at most 2045
// characters. A reference of any other kind is copied, except that a
// root-relative one keeps a web base's scheme and host.
char* resolveReference(const char* baseDirectory, const char* reference, char out[kAddressCapacity]);

// Rewrites the address in place into its canonical form; returns it. Dot
// segments go ("../" climbs over a POSIX path's segments up to its root, as
// the system resolves it; elsewhere never over the first segment), drive and
// UNC paths get backslashes, a web address without a path gets a "/" (unless
// it already has 2047 characters), a file URL becomes the local path it
// names («file:///etc/a» and «file://localhost/etc/a» are «/etc/a»), and
// local paths are percent-decoded. A buffer holding no NUL is cut to 2047
// characters first. Null when decoding would put a NUL byte into the path
// («p.html%00.txt»): such an address names no file, and is left undecoded.
char* normalizePath(char* address);

// The site key (last two labels of the host, folded); possibly empty.
char* siteKey(const char* address, char out[kSiteKeyCapacity]);
bool sameSite(const char* address, const char* key);

// The extension of name (at most capacity - 1 characters), possibly empty.
char* fileExtension(const char* name, char* out, uint32_t capacity, int fold);

// CRC-32 register of the case-folded address; no final inversion.
uint32_t addressHash(const char* address);

// CRC-32 register update over bytes; no folding, no final inversion.
uint32_t crc32Update(uint32_t length, const uint8_t* bytes, uint32_t crc);

}  // namespace norvo
