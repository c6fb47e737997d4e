// Extracting one entry of a ZIP archive: its local header, then its data
// copied or inflated, checked against its declared size and CRC-32.

#include <zlib.h>

#include <cstring>

#include "engine/archive/zip_archive.h"
#include "engine/core/host_io.h"

namespace norvo {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kLocalSize = 30;
constexpr uint16_t kEncryptedFlag = 0x0001;
constexpr uint16_t kStrongEncryptionFlag = 0x0040;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kAesMethod = 99;
constexpr uint32_t kChunk = 16384;

// Where extracted bytes go: a host file, or a block of known capacity.
struct Sink {
    const HostCallbacks* host;
    FileHandle file;  // null: into block
    uint8_t* block;
    uint32_t filled;
};

bool put(Sink* s, const uint8_t* bytes, uint32_t n) {
    if (s->file != nullptr) {
        if (!writeExact(s->host, s->file, n, bytes)) return false;
    } else {
        std::memcpy(s->block + s->filled, bytes, n);
    }
    s->filled += n;
    return true;
}

// zlib's memory through the host's allocator.
voidpf hostAlloc(voidpf opaque, uInt items, uInt size) {
    const HostCallbacks* host = static_cast<const HostCallbacks*>(opaque);
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return Z_NULL;
    return host->alloc(host->userData, static_cast<uint32_t>(bytes));
}

void hostFree(voidpf opaque, voidpf p) {
    const HostCallbacks* host = static_cast<const HostCallbacks*>(opaque);
    if (p != Z_NULL) host->free(host->userData, p);
}

// Whether the entry may be read at all, from its directory fields alone.
EntryStatus admit(const ZipArchive* a, const ZipEntry& e) {
    if ((e.flags & (kEncryptedFlag | kStrongEncryptionFlag)) != 0 || e.method == kAesMethod)
        return EntryStatus::Encrypted;
    if (e.method != kStored && e.method != kDeflated) return EntryStatus::Unsupported;
    if (e.size > kMaxEntrySize || a->extracted + e.size > kMaxArchiveOutput) return EntryStatus::TooLarge;
    if (e.size > kRatioCheckedAbove && static_cast<uint64_t>(e.compressedSize) * kMaxEntryRatio < e.size)
        return EntryStatus::Bomb;
    if (e.method == kStored && e.compressedSize != e.size) return EntryStatus::Damaged;
    return EntryStatus::Extracted;
}

// The offset of the entry's data, after its local header; 0 when the
// header is not sound.
EntryStatus locateData(const ZipArchive* a, const ZipEntry& e, uint32_t* dataStart) {
    uint8_t h[kLocalSize];
    if (!seekTo(a->host, a->file, static_cast<int32_t>(e.localOffset))) return EntryStatus::HostError;
    const int32_t got = a->host->read(a->host->userData, a->file, kLocalSize, h);
    if (got < 0) return EntryStatus::HostError;
    if (got != static_cast<int32_t>(kLocalSize) || get32le(h) != kLocalSignature) return EntryStatus::Damaged;
    // The local header's own flag counts too: a directory that hides it
    // does not make encrypted data readable.
    if ((get16le(h + 6) & (kEncryptedFlag | kStrongEncryptionFlag)) != 0) return EntryStatus::Encrypted;
    const uint64_t start =
        static_cast<uint64_t>(e.localOffset) + kLocalSize + get16le(h + 26) + get16le(h + 28);
    if (start + e.compressedSize > a->fileSize) return EntryStatus::Damaged;
    *dataStart = static_cast<uint32_t>(start);
    return EntryStatus::Extracted;
}

// Reads the next piece of the entry's data (at most kChunk bytes).
EntryStatus readData(const ZipArchive* a, uint32_t* left, uint8_t* buffer, uint32_t* got) {
    const uint32_t n = *left < kChunk ? *left : kChunk;
    const int32_t r = a->host->read(a->host->userData, a->file, n, buffer);
    if (r < 0) return EntryStatus::HostError;
    if (r != static_cast<int32_t>(n)) return EntryStatus::Damaged;
    *left -= n;
    *got = n;
    return EntryStatus::Extracted;
}

EntryStatus copyStored(const ZipArchive* a, const ZipEntry& e, Sink* sink, uint32_t* crc) {
    uint8_t buffer[kChunk];
    uint32_t left = e.compressedSize;
    while (left > 0) {
        uint32_t n = 0;
        const EntryStatus s = readData(a, &left, buffer, &n);
        if (s != EntryStatus::Extracted) return s;
        *crc = static_cast<uint32_t>(crc32(*crc, buffer, n));
        if (!put(sink, buffer, n)) return EntryStatus::HostError;
    }
    return EntryStatus::Extracted;
}

// Inflates the raw deflate data. Output beyond the declared size, input
// that ends before the stream, or a stream that ends before the declared
// size, is damage.
EntryStatus inflateData(const ZipArchive* a, const ZipEntry& e, Sink* sink, uint32_t* crc) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = hostAlloc;
    z.zfree = hostFree;
    z.opaque = const_cast<HostCallbacks*>(a->host);
    const int init = inflateInit2(&z, -MAX_WBITS);
    if (init != Z_OK) return init == Z_MEM_ERROR ? EntryStatus::HostError : EntryStatus::Damaged;

    uint8_t in[kChunk], out[kChunk];
    uint32_t left = e.compressedSize;
    EntryStatus status = EntryStatus::Extracted;
    bool ended = false, full = false;
    while (!ended && status == EntryStatus::Extracted) {
        // A full output buffer may leave output inside zlib: ask again
        // before reading more.
        if (z.avail_in == 0 && !full) {
            if (left == 0) {
                status = EntryStatus::Damaged;
                break;
            }
            uint32_t n = 0;
            status = readData(a, &left, in, &n);
            if (status != EntryStatus::Extracted) break;
            z.next_in = in;
            z.avail_in = n;
        }
        z.next_out = out;
        z.avail_out = kChunk;
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_MEM_ERROR) {
            status = EntryStatus::HostError;
            break;
        }
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
            status = EntryStatus::Damaged;
            break;
        }
        const uint32_t produced = kChunk - z.avail_out;
        full = z.avail_out == 0;
        if (produced > e.size - sink->filled) {
            status = EntryStatus::Damaged;
            break;
        }
        *crc = static_cast<uint32_t>(crc32(*crc, out, produced));
        if (!put(sink, out, produced)) status = EntryStatus::HostError;
        ended = r == Z_STREAM_END;
        // No progress with input left and room for output: the stream is stuck.
        if (r == Z_BUF_ERROR && produced == 0 && z.avail_in != 0) status = EntryStatus::Damaged;
    }
    inflateEnd(&z);
    return status;
}

EntryStatus extract(ZipArchive* a, uint32_t index, Sink* sink) {
    if (index >= a->count) return EntryStatus::Damaged;
    const ZipEntry& e = a->entries[index];
    EntryStatus s = admit(a, e);
    if (s != EntryStatus::Extracted) return s;
    uint32_t dataStart = 0;
    s = locateData(a, e, &dataStart);
    if (s != EntryStatus::Extracted) return s;
    if (!seekTo(a->host, a->file, static_cast<int32_t>(dataStart))) return EntryStatus::HostError;
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    s = e.method == kStored ? copyStored(a, e, sink, &crc) : inflateData(a, e, sink, &crc);
    a->extracted += sink->filled;
    if (s != EntryStatus::Extracted) return s;
    if (sink->filled != e.size || crc != e.crc) return EntryStatus::Damaged;
    return EntryStatus::Extracted;
}

}  // namespace

EntryStatus extractToFile(ZipArchive* a, uint32_t index, FileHandle out) {
    Sink sink{a->host, out, nullptr, 0};
    return extract(a, index, &sink);
}

EntryStatus extractToMemory(ZipArchive* a, uint32_t index, uint32_t capacity, uint8_t** block,
                            uint32_t* size) {
    *block = nullptr;
    *size = 0;
    if (index >= a->count) return EntryStatus::Damaged;
    const ZipEntry& e = a->entries[index];
    const EntryStatus admitted = admit(a, e);
    if (admitted != EntryStatus::Extracted) return admitted;
    if (e.size > capacity) return EntryStatus::TooLarge;
    uint8_t* b = static_cast<uint8_t*>(a->host->alloc(a->host->userData, e.size + 1));
    if (b == nullptr) return EntryStatus::HostError;
    Sink sink{a->host, nullptr, b, 0};
    const EntryStatus s = extract(a, index, &sink);
    if (s != EntryStatus::Extracted) {
        a->host->free(a->host->userData, b);
        return s;
    }
    b[e.size] = 0;
    *block = b;
    *size = e.size;
    return s;
}

}  // namespace norvo
