#include "engine/container/source_detection.h"

#include <cstring>

#include "engine/container/palm_database.h"
#include "engine/core/host_io.h"
#include "engine/images/image_format.h"

namespace norvo {

static int hasDatabaseType(const HostCallbacks* host, FileHandle source, const char* type, int* hostError) {
    DatabaseHeader header;
    return readDatabaseHeader(host, source, &header, hostError) && std::memcmp(header.type, type, 4) == 0;
}

int isPalmDocSource(const HostCallbacks* host, FileHandle source, int* hostError) {
    return hasDatabaseType(host, source, "TEXt", hostError);
}

int isNorvoSource(const HostCallbacks* host, FileHandle source, int* hostError) {
    return hasDatabaseType(host, source, "ZuTa", hostError);
}

int isUnsupportedSource(const HostCallbacks* host, FileHandle source, int* hostError) {
    const Probe image = detectImageFormat(host, source);
    if (image == Probe::Yes) return 0;
    if (image == Probe::HostError) {
        if (hostError != nullptr) *hostError = 1;
        return 0;
    }
    if (!seekTo(host, source, 0)) {
        if (hostError != nullptr) *hostError = 1;
        return 0;
    }
    uint8_t head[2048];
    const int32_t n = host->read(host->userData, source, sizeof head, head);
    if (n < 0) {
        if (hostError != nullptr) *hostError = 1;
        return 0;
    }
    static const uint8_t kZip[4] = {'P', 'K', 0x03, 0x04};
    static const uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (n >= 4 && (std::memcmp(head, kZip, 4) == 0 || std::memcmp(head, "%PDF", 4) == 0)) return 1;
    if (n >= 8 && std::memcmp(head, kCompound, 8) == 0) return 1;
    if (n >= 256 && std::memchr(head, 0, 256) != nullptr) return 1;
    return 0;
}

}  // namespace norvo
