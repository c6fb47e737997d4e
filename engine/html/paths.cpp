// Address operations: classification, directory and fragment splitting, the
// joining of references to a base, normalization, site keys, extensions and
// the CRC-32 register that the link registry and image loading compare.
//
// An address is a byte string of at most 2047 characters held in a 2048-byte
// buffer. Local paths take "\" and "/" alike as separators. Web addresses and
// file URLs have their host just after the scheme's "//" (index 7 after
// "http://" or "file://", 8 after "https://"), so for them only a separator
// from there on ends the host or a directory.
//
// Every operation writes only inside its output buffers, whatever the length
// of its input: inputs are read up to their terminating NUL, but copied at
// most up to the capacity of the output. Case folding maps A-Z to a-z and
// leaves every other byte as it is.
//
// The CRC-32 is the reflected form of the polynomial 0x04C11DB7, that is
// 0xEDB88320, driven by a 256-entry table. The register is never inverted at
// the end: callers compare registers, and a finished checksum would be ~crc.
#include "engine/html/paths.h"

#include <cstddef>
#include <cstring>

#include "engine/core/ascii.h"

namespace norvo {
namespace {

constexpr uint32_t kMaxAddressLength = kAddressCapacity - 1;
constexpr uint32_t kMaxSiteKeyLength = kSiteKeyCapacity - 1;
constexpr uint32_t kHostStart = 7;  // length of "http://" and of "file://"; "https://" has 8

bool isLetter(char c) {
    const char f = foldCase(c);
    return f >= 'a' && f <= 'z';
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char f = foldCase(c);
    if (f >= 'a' && f <= 'f') return f - 'a' + 10;
    return -1;
}

// Where the host of an address of the given kind begins: just after the
// scheme's "//" for web addresses and file URLs, 0 for every other kind.
uint32_t hostStart(const char* address, PathKind kind) {
    if (kind == FileUrl) return kHostStart;
    if (kind != WebAddress) return 0;
    return address[4] == ':' ? kHostStart : kHostStart + 1;
}

// True when each character of prefix (lower case) equals the case-folded
// character of address at the same place.
bool hasFoldedPrefix(const char* address, const char* prefix) {
    for (; *prefix != 0; ++prefix, ++address) {
        if (foldCase(*address) != *prefix) return false;
    }
    return true;
}

// Removes s[from, to) from the string of the given length; returns the new
// length.
uint32_t erase(char* s, uint32_t length, uint32_t from, uint32_t to) {
    memmove(s + from, s + to, length - to + 1);
    return length - (to - from);
}

void slashesToBackslashes(char* s) {
    for (; *s != 0; ++s) {
        if (*s == '/') *s = '\\';
    }
}

// Where a "../" in s[i] ("/../") lands when it climbs as the system resolves
// a POSIX path whose root separator is s[root]: the separator before the
// nearest non-empty segment, or -1 at the root, where ".." stays.
int32_t posixParent(const char* s, uint32_t i, uint32_t root) {
    uint32_t end = i;  // the segment ends before the separators that end at i
    while (end > root && isSeparator(s[end - 1])) --end;
    if (end == root) return -1;
    uint32_t k = end - 1;
    while (!isSeparator(s[k])) --k;  // s[root] is a separator
    return static_cast<int32_t>(k);
}

// Phase 1 of normalization: removes "./" and "../" segments in place and
// returns the new length. A "../" takes its parent segment with it only when
// that segment is preceded by a separator that is neither the first
// character nor part of a doubled separator, so the root of "/x", the
// "\\" of a UNC name and the "//" after a scheme are never climbed over.
// A POSIX path (posixRoot, the index of its root separator, is not -1)
// climbs as the system resolves it instead: every "../" takes the nearest
// segment with it, up to the root, where it stays ("/a/../../b" is "/b").
uint32_t removeDotSegments(char* s, uint32_t length, int32_t posixRoot) {
    uint32_t i = 0;
    while (i < length) {
        if (!isSeparator(s[i])) {
            ++i;
        } else if (s[i + 1] == '.' && s[i + 2] == '.' && isSeparator(s[i + 3])) {
            int32_t earlier = static_cast<int32_t>(i) - 1;
            while (earlier >= 0 && !isSeparator(s[earlier])) --earlier;
            if (posixRoot >= 0 && static_cast<int32_t>(i) >= posixRoot) {
                const int32_t parent = posixParent(s, i, static_cast<uint32_t>(posixRoot));
                if (parent >= 0) {
                    length = erase(s, length, static_cast<uint32_t>(parent) + 1, i + 4);
                    i = static_cast<uint32_t>(parent);
                } else {
                    length = erase(s, length, i + 1, i + 4);
                }
            } else if (earlier > 0 && !isSeparator(s[earlier - 1])) {
                length = erase(s, length, static_cast<uint32_t>(earlier) + 1, i + 4);
                i = static_cast<uint32_t>(earlier);
            } else {
                length = erase(s, length, i + 1, i + 4);
            }
        } else if (s[i + 1] == '.' && isSeparator(s[i + 2])) {
            length = erase(s, length, i + 1, i + 3);
        } else {
            ++i;
        }
    }
    return length;
}

// The length of "localhost" when the file URL s names that host ("file://"
// then "localhost/", in any case), else 0. Such a URL names a local file
// just like «file:///...».
uint32_t localHostLength(const char* s) { return hasFoldedPrefix(s + kHostStart, "localhost/") ? 9 : 0; }

// The index of the root separator of a file URL that names a POSIX path
// («file:///etc/a», «file://localhost/etc/a»), or -1 for the drive and UNC
// forms and the others.
int32_t fileUrlPosixRoot(const char* s) {
    const uint32_t root = kHostStart + localHostLength(s);
    if (s[root] != '/' || isSeparator(s[root + 1])) return -1;
    if (isLetter(s[root + 1]) && (s[root + 2] == '|' || s[root + 2] == ':')) return -1;
    return static_cast<int32_t>(root);
}

// Turns a file URL (at least "file://") into the local path it names:
// «file:///C|/d/a» into «C:\d\a», «file:////srv/a» into «\\srv\a»,
// «file:///etc/a» and «file://localhost/etc/a» into «/etc/a», and any other
// form into what follows "file://".
void rewriteFileUrl(char* s, uint32_t length) {
    const uint32_t host = localHostLength(s);
    if (host != 0) length = erase(s, length, kHostStart, kHostStart + host);
    if (s[kHostStart] == '/') {
        const char drive = s[8];
        if (isLetter(drive) && (s[9] == '|' || s[9] == ':')) {
            memmove(s + 2, s + 10, length - 10 + 1);
            s[0] = drive;
            s[1] = ':';
            slashesToBackslashes(s + 2);
            return;
        }
        if (drive == '/') {
            erase(s, length, 0, kHostStart);
            slashesToBackslashes(s);
            return;
        }
    }
    erase(s, length, 0, kHostStart);
}

// true when some "%" of s with two hexadecimal digits encodes the byte 0.
bool encodesNul(const char* s) {
    for (; *s != 0; ++s) {
        if (s[0] == '%' && hexValue(s[1]) == 0 && hexValue(s[2]) == 0) return true;
    }
    return false;
}

// Phase 3 of normalization: every "%" with two hexadecimal digits becomes
// the byte they encode. A NUL among them would end the path early and name
// another file («p.html%00.txt» would be «p.html»): such an address is left
// undecoded and false returned.
bool decodePercentEscapes(char* s) {
    if (encodesNul(s)) return false;
    char* out = s;
    const char* in = s;
    while (*in != 0) {
        const int high = in[0] == '%' ? hexValue(in[1]) : -1;
        const int low = high >= 0 ? hexValue(in[2]) : -1;
        if (low >= 0) {
            *out++ = static_cast<char>(high * 16 + low);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    return true;
}

// Normalization with or without percent decoding (phase 3). An address that
// fills its buffer without a terminating NUL is cut to 2047 characters.
// Null when decoding would yield a NUL byte (the address is then left
// undecoded).
char* normalize(char* address, bool decode) {
    uint32_t length = boundedLength(address, kAddressCapacity);
    if (length == kAddressCapacity) {
        length = kMaxAddressLength;
        address[length] = 0;
    }
    int32_t posixRoot = -1;
    const PathKind kind = classifyPath(address);
    if (kind == RootRelativePath) posixRoot = 0;
    if (kind == FileUrl) posixRoot = fileUrlPosixRoot(address);
    length = removeDotSegments(address, length, posixRoot);
    switch (classifyPath(address)) {
        case DrivePath:
        case UncPath:
            slashesToBackslashes(address);
            break;
        case RootRelativePath:
            break;
        case WebAddress:
            // A full-length address without a path has no room for the "/"
            // and is left as it is.
            if (strchr(address + hostStart(address, WebAddress), '/') == nullptr &&
                length < kMaxAddressLength) {
                address[length] = '/';
                address[length + 1] = 0;
            }
            return address;
        case FileUrl:
            rewriteFileUrl(address, length);
            break;
        default:
            return address;
    }
    if (decode && !decodePercentEscapes(address)) return nullptr;
    return address;
}

// The CRC-32 table: entry n is the register after feeding the byte n into a
// zero register, for the reflected polynomial 0xEDB88320.
struct CrcTable {
    uint32_t entry[256];
};

constexpr CrcTable makeCrcTable() {
    CrcTable table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.entry[n] = c;
    }
    return table;
}

constexpr CrcTable kCrcTable = makeCrcTable();

uint32_t crcStep(uint32_t crc, uint8_t byte) { return kCrcTable.entry[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

}  // namespace

PathKind classifyPath(const char* address) {
    if (isLetter(address[0]) && address[1] == ':' && isSeparator(address[2])) return DrivePath;
    // Tried in this order; the first prefix that matches wins.
    static constexpr struct {
        const char* prefix;
        PathKind kind;
    } kPrefixes[] = {
        {"\\\\", UncPath},
        {"/", RootRelativePath},
        {"http://", WebAddress},
        {"https://", WebAddress},
        {"file://", FileUrl},
        {"mailto:", MailAddress},
        {"javascript:", ScriptAddress},
        {"norvo:", ExternalDocument},
        {"ftp://", FtpAddress},
    };
    for (const auto& p : kPrefixes) {
        if (hasFoldedPrefix(address, p.prefix)) return p.kind;
    }
    return RelativeReference;
}

char* directoryOf(const char* address, char out[kAddressCapacity]) {
    const uint32_t first = hostStart(address, classifyPath(address));
    const uint32_t length = copyBounded(out, address, kMaxAddressLength);
    uint32_t end = 0;
    for (uint32_t i = first; i < length; ++i) {
        if (isSeparator(out[i])) end = i + 1;
    }
    out[end] = 0;
    return out;
}

bool splitFragment(const char* address, char path[kAddressCapacity], char fragment[kAddressCapacity]) {
    path[0] = 0;
    fragment[0] = 0;
    const char* mark = strchr(address, '#');
    const size_t pathLength = mark != nullptr ? static_cast<size_t>(mark - address) : strlen(address);
    const char* rest = mark != nullptr ? mark + 1 : "";
    const size_t fragmentLength = strlen(rest);
    if (pathLength > kMaxAddressLength || fragmentLength > kMaxAddressLength) return false;
    memcpy(path, address, pathLength);
    path[pathLength] = 0;
    memcpy(fragment, rest, fragmentLength + 1);
    return true;
}

char* resolveReference(const char* baseDirectory, const char* reference, char out[kAddressCapacity]) {
    const PathKind a = classifyPath(baseDirectory);
    const PathKind b = classifyPath(reference);
    if (b != RelativeReference && !(a == WebAddress && b == RootRelativePath)) {
        copyBounded(out, reference, kMaxAddressLength);
        return out;
    }

    out[0] = 0;
    if (boundedLength(baseDirectory, kMaxAddressLength - 1) >= kMaxAddressLength - 1) return nullptr;
    if (a < DrivePath || a > FileUrl) return nullptr;
    uint32_t length = copyBounded(out, baseDirectory, kMaxAddressLength);

    const bool backslashBase = a == DrivePath || a == UncPath;
    const char last = out[length - 1];
    if (!(last == '/' || (backslashBase && last == '\\'))) {
        out[length++] = backslashBase ? '\\' : '/';
        out[length] = 0;
    }

    if (isSeparator(reference[0])) {
        switch (a) {
            case DrivePath:
                length = 2;  // keeps «X:»
                break;
            case UncPath:
                length = 1;
                break;
            case RootRelativePath:
                length = 0;
                break;
            default: {
                uint32_t end = hostStart(out, a);
                while (end < length && !isSeparator(out[end])) ++end;
                length = end;
                break;
            }
        }
        if (length >= kMaxAddressLength) {
            out[0] = 0;
            return nullptr;
        }
    }

    copyBounded(out + length, reference, kMaxAddressLength - length);
    return out;
}

char* normalizePath(char* address) { return normalize(address, true); }

char* siteKey(const char* address, char out[kSiteKeyCapacity]) {
    out[0] = 0;
    const char* slashes = strstr(address, "//");
    if (slashes == nullptr) return out;
    const char* host = slashes + 2;
    const char* end = host;
    while (*end != 0 && *end != '/') ++end;

    const char* start = host;
    int dots = 0;
    for (const char* p = end; p > host;) {
        if (*--p == '.' && ++dots == 2) {
            start = p + 1;
            break;
        }
    }
    if (end - start > static_cast<ptrdiff_t>(kMaxSiteKeyLength)) start = end - kMaxSiteKeyLength;

    uint32_t n = 0;
    for (; start + n < end; ++n) out[n] = foldCase(start[n]);
    out[n] = 0;
    return out;
}

bool sameSite(const char* address, const char* key) {
    char own[kSiteKeyCapacity];
    return strcmp(siteKey(address, own), key) == 0;
}

char* fileExtension(const char* name, char* out, uint32_t capacity, int fold) {
    const char* extension = "";
    for (const char* p = name + strlen(name); p > name;) {
        const char c = *--p;
        if (c == '.') {
            extension = p + 1;
            break;
        }
        if (isSeparator(c) || c == ':') break;
    }
    if (capacity == 0) return out;
    uint32_t n = 0;
    for (; n < capacity - 1 && extension[n] != 0; ++n)
        out[n] = fold != 0 ? foldCase(extension[n]) : extension[n];
    out[n] = 0;
    return out;
}

uint32_t addressHash(const char* address) {
    uint32_t crc = 0xFFFFFFFFu;
    for (; *address != 0; ++address) crc = crcStep(crc, static_cast<uint8_t>(foldCase(*address)));
    return crc;
}

uint32_t crc32Update(uint32_t length, const uint8_t* bytes, uint32_t crc) {
    for (uint32_t i = 0; i < length; ++i) crc = crcStep(crc, bytes[i]);
    return crc;
}

}  // namespace norvo
