/*
 * Each test looks at leading bytes of the source and answers with a Probe, which keeps a failed
 * host call apart from a plain No. The two database tests share one header read and differ only in
 * the four type bytes they compare. The book test walks the first entry of a ZIP archive, and the
 * last test matches file signatures and looks for a zero byte once images are ruled out.
 */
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

Probe isBookSource(const HostCallbacks* host, FileHandle source) {
    // The first local file header: signature, then the name's length at
    // 26, the extra field's at 28, the name at 30, the data after both.
    static const char kMediaType[] = "application/epub+zip";
    constexpr uint32_t kTypeLength = sizeof kMediaType - 1;
    // Room for the 30 fixed bytes and the 8 of the expected name; a file shorter than these 38
    // bytes is no book.
    uint8_t h[30 + 8];
    if (!seekTo(host, source, 0)) return Probe::HostError;
    const int32_t n = host->read(host->userData, source, sizeof h, h);
    if (n < 0) return Probe::HostError;
    if (n != static_cast<int32_t>(sizeof h) || get32le(h) != 0x04034b50) return Probe::No;
    const uint32_t method = get16le(h + 8), nameLength = get16le(h + 26), extraLength = get16le(h + 28);
    const uint32_t compressed = get32le(h + 18), size = get32le(h + 22);
    if (method != 0 || nameLength != 8 || std::memcmp(h + 30, "mimetype", 8) != 0) return Probe::No;
    // A writer that streams may leave the sizes to a data descriptor.
    const bool sized = compressed == kTypeLength && size == kTypeLength;
    // Zero sizes pass only when flag bit 3 announces a data descriptor; one size of 20 beside a
    // zero fails.
    if (!sized && !((get16le(h + 6) & 0x0008) != 0 && compressed == 0 && size == 0)) return Probe::No;
    uint8_t type[kTypeLength];
    // Without an extra field the data starts at 30 + 8 = 38; an extra field of 28 bytes moves it
    // to 66.
    if (!seekTo(host, source, static_cast<int32_t>(30 + nameLength + extraLength))) return Probe::HostError;
    const int32_t got = host->read(host->userData, source, kTypeLength, type);
    if (got < 0) return Probe::HostError;
    if (got != static_cast<int32_t>(kTypeLength) || std::memcmp(type, kMediaType, kTypeLength) != 0)
        return Probe::No;
    return Probe::Yes;
}

Probe isUnsupportedSource(const HostCallbacks* host, FileHandle source) {
    const Probe image = detectImageFormat(host, source);
    // Images leave first because their binary data could otherwise meet the zero-byte test below.
    if (image == Probe::Yes) return Probe::No;
    if (image == Probe::HostError) return Probe::HostError;
    if (!seekTo(host, source, 0)) return Probe::HostError;
    uint8_t head[2048];
    const int32_t n = host->read(host->userData, source, sizeof head, head);
    if (n < 0) return Probe::HostError;
    static const uint8_t kZip[4] = {'P', 'K', 0x03, 0x04};
    static const uint8_t kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    // Bytes past n are unset, so each comparison first requires enough bytes to have been read.
    if (n >= 4 && (std::memcmp(head, kZip, 4) == 0 || std::memcmp(head, "%PDF", 4) == 0)) return Probe::Yes;
    if (n >= 8 && std::memcmp(head, kCompound, 8) == 0) return Probe::Yes;
    if (n >= 256 && std::memchr(head, 0, 256) != nullptr) return Probe::Yes;
    return Probe::No;
}

}  // namespace norvo
