#include "engine/container/source_detection.h"

#include <cstring>

#include "engine/container/palm_database.h"
#include "engine/core/host_io.h"
#include "engine/images/image_format.h"

namespace norvo {

static Probe hasDatabaseType(const HostCallbacks* host, FileHandle source, const char* type) {
    DatabaseHeader header;
    const Probe read = readDatabaseHeader(host, source, &header);
    if (read != Probe::Yes) return read == Probe::HostError ? Probe::HostError : Probe::No;
    return std::memcmp(header.type, type, 4) == 0 ? Probe::Yes : Probe::No;
}

Probe isPalmDocSource(const HostCallbacks* host, FileHandle source) {
    return hasDatabaseType(host, source, "TEXt");
}

Probe isNorvoSource(const HostCallbacks* host, FileHandle source) {
    return hasDatabaseType(host, source, "ZuTa");
}

Probe isUnsupportedSource(const HostCallbacks* host, FileHandle source) {
    const Probe image = detectImageFormat(host, source);
    if (image == Probe::Yes) return Probe::No;
    if (image == Probe::HostError) return Probe::HostError;
    if (!seekTo(host, source, 0)) return Probe::HostError;
    uint8_t head[2048];
    const int32_t n = host->read(host->userData, source, sizeof head, head);
    if (n < 0) return Probe::HostError;
    static const uint8_t kZip[4] = {'P', 'K', 0x03, 0x04};
    static const uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (n >= 4 && (std::memcmp(head, kZip, 4) == 0 || std::memcmp(head, "%PDF", 4) == 0)) return Probe::Yes;
    if (n >= 8 && std::memcmp(head, kCompound, 8) == 0) return Probe::Yes;
    if (n >= 256 && std::memchr(head, 0, 256) != nullptr) return Probe::Yes;
    return Probe::No;
}

}  // namespace norvo
