// A reader of ZIP archives through the host's file calls.
//
// ALGORITHM
// The end of central directory record is looked for in the last 64 KB and
// 22 bytes of the file (the most a comment can push it back); when it
// marks a field as too small, the ZIP64 locator before it leads to the
// ZIP64 end record with the real counts. The whole central directory is
// then read into one host block, each entry is checked where it enters
// (its name, sizes and local offset must lie inside the file and the
// directory), and the entries are sorted by name for lookup by bisection.
// An entry is extracted by reading its local header for the start of its
// data, then copying it (stored) or inflating it with zlib (deflated) on the
// host's allocator, checking its CRC-32 and its declared size as it goes.
//
// Nothing an archive says reaches the file system: entries go to handles
// the caller gives (host temporary files) or to host blocks, and a name
// that could climb out of a folder (a ".." segment, a leading "/", a
// backslash, a drive letter or a NUL) is never found by findEntry.
//
// LIMITS, against hostile archives: at most 65,535 entries; an entry of
// at most 256 MB; at most 1 GB extracted from one archive in all; an entry
// over 1 MB whose sizes claim more than 1000:1 is refused unread. Output
// beyond an entry's declared size is damage, so a lying header cannot
// make an entry bigger than it said. Positions are the host's 32-bit ones,
// so ZIP64 values are read but must still fall below 2 GB.
//
// REFERENCES
// PKWARE's APPNOTE.TXT (the .ZIP file format's own description), sections 4.3
// (structure), 4.4 (fields), 4.5 (the ZIP64 extra field); RFC 1951
// (deflate).
#pragma once

#include <cstdint>

#include "engine/core/host.h"

namespace norvo {

constexpr uint32_t kMaxArchiveEntries = 65535;
constexpr uint32_t kMaxEntrySize = 256u << 20;
constexpr uint64_t kMaxArchiveOutput = 1ull << 30;
constexpr uint32_t kMaxEntryRatio = 1000;          // uncompressed : compressed
constexpr uint32_t kRatioCheckedAbove = 1u << 20;  // entries this large are ratio-checked

// How opening an archive ended.
enum class ArchiveStatus : uint8_t {
    Opened,
    Damaged,         // no sound central directory
    TooManyEntries,  // more than kMaxArchiveEntries
    HostError,       // a host call failed (read, seek or a block)
};

// How extracting one entry ended.
enum class EntryStatus : uint8_t {
    Extracted,
    Encrypted,    // the entry's encryption flag, or the AES method
    Unsupported,  // a compression method other than stored and deflated
    TooLarge,     // beyond kMaxEntrySize, or beyond kMaxArchiveOutput in all
    Bomb,         // over kRatioCheckedAbove and claiming more than kMaxEntryRatio : 1
    Damaged,      // a bad local header, truncated or undecodable data, wrong CRC or size
    HostError,    // a host call failed
};

// One central directory entry, as the reader keeps it.
struct ZipEntry {
    uint32_t localOffset;     // of the local file header
    uint32_t compressedSize;  // bytes of data
    uint32_t size;            // uncompressed bytes
    uint32_t crc;             // CRC-32 of the uncompressed bytes
    uint32_t nameOffset;      // of the name in the directory block
    uint16_t nameLength;
    uint16_t method;  // 0 stored, 8 deflated
    uint16_t flags;   // general purpose bit flag
    uint8_t unsafe;   // 1: a name that could leave a folder; never found
    uint8_t reserved;
};

// An open archive. Everything is in host blocks until closeArchive.
struct ZipArchive {
    const HostCallbacks* host;
    FileHandle file;  // not owned
    uint32_t fileSize;
    uint32_t count;           // entries
    uint32_t unsafeCount;     // of them, names that could leave a folder
    const uint8_t* names;     // the central directory, where the names lie
    const ZipEntry* entries;  // in directory order
    const uint32_t* byName;   // entry indices sorted by name, byte order
    uint64_t extracted;       // bytes extracted so far, against kMaxArchiveOutput
    uint8_t recovered;        // 1: no sound directory; the entries are the local headers found
    void* blocks[3];          // directory, entries, byName
};

// Reads the central directory of file; when there is no sound one (a
// truncated archive), the entries whose local headers lie whole in the
// file, from the start up to the first that does not (recovered). On any
// answer but Opened nothing is held; otherwise closeArchive releases the
// archive.
ArchiveStatus openArchive(const HostCallbacks* host, FileHandle file, ZipArchive* archive);

// Frees the archive's blocks (the file stays open).
void closeArchive(ZipArchive* archive);

// The index of the entry named exactly name (length bytes), else of one
// whose name differs only in the case of ASCII letters, else -1. Unsafe
// names are never found.
int32_t findEntry(const ZipArchive* archive, const char* name, uint32_t length);

// Writes the uncompressed bytes of entry index at out's position.
EntryStatus extractToFile(ZipArchive* archive, uint32_t index, FileHandle out);

// Extracts entry index into a new host block of its size plus one byte (a
// NUL after the data), when its size is at most capacity: *block receives
// it (the caller frees it) and *size the data's length. An entry larger
// than capacity is TooLarge; on any answer but Extracted nothing is held.
EntryStatus extractToMemory(ZipArchive* archive, uint32_t index, uint32_t capacity, uint8_t** block,
                            uint32_t* size);

}  // namespace norvo
