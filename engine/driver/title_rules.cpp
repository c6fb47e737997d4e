// The title rules of the public interface: a database's own name, and an
// HTML page's TITLE.

#include <cstring>

#include "engine/container/palm_database.h"
#include "engine/core/ascii.h"
#include "engine/core/host_io.h"
#include "engine/html/html_detect.h"
#include "engine/norvo.h"

namespace norvo {

// Both steps must succeed before out is written, so it stays untouched on false.
bool readDatabaseName(const HostCallbacks* host, const char* path, char out[33]) {
    FileHandle h = host->open(host->userData, path, OpenExisting);
    if (h == nullptr) return false;
    DatabaseHeader header;
    const Probe read = readDatabaseHeader(host, h, &header);
    // Closing before the result is tested releases the handle on the failure paths too.
    host->close(host->userData, h);
    if (read != Probe::Yes) return false;
    // The type is compared as exactly four bytes, case included, without relying on a terminator.
    if (std::memcmp(header.type, "TEXt", 4) != 0 && std::memcmp(header.type, "ZuTa", 4) != 0) return false;
    copyBounded(out, reinterpret_cast<const char*>(header.name), sizeof header.name);
    return true;
}

bool readHtmlTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex) {
    // Collapses getTitle's result to success or failure.
    return getTitle(host, path, out, lastIndex) != 0;
}

}  // namespace norvo
