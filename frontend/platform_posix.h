// The POSIX platform layer of the console host: the file, temporary-file and
// memory slots of the host table, and the current directory for making the
// source name absolute. Every function here has the signature of its slot in
// HostCallbacks and ignores userData (the console host passes null).
//
// Files. A FileHandle of this layer points to a PosixFile allocated when the
// file is opened and freed when it is closed.
//   open mode 0: an existing file, read only (O_RDONLY).
//   open mode 1: read and write, created or truncated (O_RDWR|O_CREAT|O_TRUNC).
//   open mode 2: read and write, created only if missing (O_RDWR|O_CREAT).
// New files get 0666 less the umask; every descriptor is close-on-exec.
// Only regular files are files here: a directory, FIFO, device or socket
// fails to open in every mode. Files are opened without blocking, so a FIFO
// without a writer cannot hold the program, and then switched to blocking
// transfers.
//
// Positions are 32-bit: seek answers -1, and leaves the position where it
// was, when the position it would reach lies outside 0..INT32_MAX.
// read and write move every byte asked for unless the file ends (read) or
// the system fails (then -1); interrupted and partial transfers are resumed,
// unless a signal that cancels the conversion interrupted them (then -1).
//
// Every failure notes the file's name and the system's reason (see
// systemFailure).
//
// Temporary files live in $TMPDIR, or /tmp when it is unset or empty, and
// have no name there (openUnnamedFile), so no temporary file survives its
// process, however that process ends; closing the handle releases the
// storage (a few closed ones are kept open, emptied, and handed out again
// by openTemp for the same directory). Seeks cost no system call; a
// temporary file's reads and writes go through a small write-back cache.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/host.h"

namespace norvo {

// The longest temporary directory name openTemp accepts, counted with the
// "/" that ends it.
constexpr uint32_t kMaxTempDirectoryLength = 239;

FileHandle posixOpen(void* userData, const char* name, int mode);
int posixClose(void* userData, FileHandle h);
int32_t posixSeek(void* userData, FileHandle h, int32_t offset, int whence);
int32_t posixRead(void* userData, FileHandle h, uint32_t count, void* buffer);
int32_t posixWrite(void* userData, FileHandle h, uint32_t count, const void* buffer);
FileHandle posixOpenTemp(void* userData);
// Memory for the engine, at most memoryBudget() bytes live at a time: a
// request beyond it is refused (null), and the engine then keeps its large
// rasters in the spill file instead.
void* posixAlloc(void* userData, uint32_t size);
int posixFree(void* userData, void* p);

// The budget: NORVO_MEMORY_MB megabytes when that is a whole number from 1
// to 1048576, else 512 MB. Read once.
uint64_t memoryBudget();

// Wraps a duplicate of fd, emptied and at position 0, as a handle of this
// layer named name (for failure notes); null on failure.
FileHandle posixAdoptEmptied(int fd, const char* name);

// The directory for temporary files: $TMPDIR, or /tmp when it is unset or
// empty; it always ends with "/".
std::string temporaryDirectory();

// A new file in directory dir that has no name, opened for reading and
// writing with mode 0600: O_TMPFILE, or where the file system refuses it a
// uniquely named file removed at once. -1 on failure (errno tells why).
int openUnnamedFile(const std::string& dir);

// The first failure noted since clearSystemFailure, as "name: reason", or
// empty when none was.
void clearSystemFailure();
void noteSystemFailure(const std::string& name, const std::string& reason);
void noteSystemError(const std::string& name, int error);  // the reason of errno value error
const std::string& systemFailure();
const std::string& lastSystemFailure();  // the latest failure noted, whether or not cleared since
void restoreSystemFailure(const std::string& noted);  // a value systemFailure gave

// The permission bits a file created now with mode 0666 receives.
unsigned creationPermissions();

// Opens /dev/null on every one of the descriptors 0, 1 and 2 that is closed,
// so that no file opened later takes its place.
void openClosedStandardDescriptors();

// Notes why no temporary file could be made in dir (error is errno): a
// folder that exists but refuses new files is named as such, since the
// system's reason alone (ENOENT from /proc) would say it is missing.
void noteTemporaryFolderError(const std::string& dir, int error);

}  // namespace norvo
