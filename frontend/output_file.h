// Where the finished document goes, and how it gets there without harm to
// what was there before.
//
// The engine writes into a working file that has no name until the
// document is complete, so a failed, cancelled or killed run leaves nothing
// behind and the earlier destination unchanged:
//   - Linked: an unnamed file (O_TMPFILE) in the destination's folder. On
//     success it is synced, given its permission bits, linked in and renamed
//     over the destination, and the folder is synced.
//   - Named: the same where the file system has no unnamed files, with a
//     short name of its own beside the destination (".nv" and six
//     characters), so any destination name that fits the folder fits it.
//   - InPlace: the folder may not be written, but the existing destination
//     may: the document is made in an unnamed temporary file and then
//     written over the destination in place, its new length reserved before
//     any old byte is overwritten, and synced (see writeInPlace for the
//     window that remains).
//   - Streamed: the destination exists and is a FIFO or a character device
//     (/dev/stdout, a terminal): it is never replaced; the finished document
//     is written into it as a stream.
// The document goes through a symbolic link as a shell's redirection
// writes: it replaces the link's final target (made in the target's folder),
// a dangling link gets its target created, and the link stays a link. An
// existing destination keeps its permission bits.
//
// Every failure notes the file and the system's reason (systemFailure).
#pragma once

#include <string>

#include "engine/core/host.h"
#include "engine/norvo.h"

namespace norvo {

struct OutputFile {
    enum class Kind { None, Linked, Named, InPlace, Streamed };
    Kind kind = Kind::None;
    std::string destination;  // the name as typed or derived
    std::string target;       // where the document goes in the end
    std::string folder;       // the target's folder, ending with "/"
    std::string workingName;  // Named: the working file's name
    unsigned mode = 0;        // permission bits of a replaced or new file
    bool targetExists = false;
    int fd = -1;  // the working file, open for reading and writing
};

// Sets out up for destination; false, with the reason noted, when no
// working file can be made or the destination may not be written. When
// allowUnnamed is false, a file beside the destination is always Named.
bool prepareOutput(const std::string& destination, OutputFile* out, bool allowUnnamed = true);

// Puts the finished document in place and closes the working file.
// Success; DestinationOpenFailed, with the reason noted (Linked and Named
// leave the earlier destination as it was when the failure comes before the
// rename; only syncing the folder comes after it); Canceled when a cancel
// signal stopped a blocked write into a stream.
ResultCode commitOutput(OutputFile* out);

// Closes and removes the working file; the destination stays as it was.
void abandonOutput(OutputFile* out);

}  // namespace norvo
