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

// The entry's data as it is read: the local header is read together with
// the first piece of the data, so a small entry costs one seek and one read.
struct DataReader {
    const ZipArchive* a;
    uint8_t head[kLocalSize + kChunk];
    uint32_t pendingAt;  // data already in head
    uint32_t pendingLength;
    uint32_t left;  // data still in the file
};

// Reads the local header and checks it; the file is then positioned at the
// first byte of data not yet in head.
EntryStatus locateData(const ZipArchive* a, const ZipEntry& e, DataReader* r) {
    r->a = a;
    const uint32_t room = a->fileSize - e.localOffset;
    const uint32_t want = room < sizeof r->head ? room : static_cast<uint32_t>(sizeof r->head);
    if (!seekTo(a->host, a->file, static_cast<int32_t>(e.localOffset))) return EntryStatus::HostError;
    const int32_t got = a->host->read(a->host->userData, a->file, want, r->head);
    if (got < 0) return EntryStatus::HostError;
    const uint8_t* h = r->head;
    if (got < static_cast<int32_t>(kLocalSize) || get32le(h) != kLocalSignature) return EntryStatus::Damaged;
    // The local header's own flag counts too: a directory that hides it
    // does not make encrypted data readable.
    if ((get16le(h + 6) & (kEncryptedFlag | kStrongEncryptionFlag)) != 0) return EntryStatus::Encrypted;
    const uint32_t skip = kLocalSize + get16le(h + 26) + get16le(h + 28);
    if (uint64_t{e.localOffset} + skip + e.compressedSize > a->fileSize) return EntryStatus::Damaged;
    r->pendingAt = skip;
    r->pendingLength = 0;
    if (skip <= static_cast<uint32_t>(got)) {
        const uint32_t there = static_cast<uint32_t>(got) - skip;
        r->pendingLength = there < e.compressedSize ? there : e.compressedSize;
        // Bytes read beyond the entry's data are not its own: the next read
        // must start where its data ends in head.
        if (there > r->pendingLength) {
            const uint32_t next = e.localOffset + skip + r->pendingLength;
            if (!seekTo(a->host, a->file, static_cast<int32_t>(next))) return EntryStatus::HostError;
        }
    } else if (!seekTo(a->host, a->file, static_cast<int32_t>(e.localOffset + skip))) {
        return EntryStatus::HostError;
    }
    r->left = e.compressedSize - r->pendingLength;
    return EntryStatus::Extracted;
}

// The next piece of the entry's data (at most kChunk bytes) into buffer,
// or a pointer into the header block: *data and *got. No more data is
// Damaged.
EntryStatus readData(DataReader* r, uint8_t* buffer, const uint8_t** data, uint32_t* got) {
    if (r->pendingLength > 0) {
        *data = r->head + r->pendingAt;
        *got = r->pendingLength;
        r->pendingLength = 0;
        return EntryStatus::Extracted;
    }
    if (r->left == 0) return EntryStatus::Damaged;
    const uint32_t n = r->left < kChunk ? r->left : kChunk;
    const int32_t read = r->a->host->read(r->a->host->userData, r->a->file, n, buffer);
    if (read < 0) return EntryStatus::HostError;
    if (read != static_cast<int32_t>(n)) return EntryStatus::Damaged;
    r->left -= n;
    *data = buffer;
    *got = n;
    return EntryStatus::Extracted;
}

bool dataLeft(const DataReader& r) { return r.pendingLength > 0 || r.left > 0; }

EntryStatus copyStored(DataReader* r, Sink* sink, uint32_t* crc) {
    uint8_t buffer[kChunk];
    while (dataLeft(*r)) {
        const uint8_t* data = nullptr;
        uint32_t n = 0;
        const EntryStatus s = readData(r, buffer, &data, &n);
        if (s != EntryStatus::Extracted) return s;
        *crc = static_cast<uint32_t>(crc32(*crc, data, n));
        if (!put(sink, data, n)) return EntryStatus::HostError;
    }
    return EntryStatus::Extracted;
}

// Inflates the raw deflate data. Output beyond the declared size, input
// that ends before the stream, or a stream that ends before the declared
// size, is damage.
EntryStatus inflateData(DataReader* r, const ZipEntry& e, Sink* sink, uint32_t* crc) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = hostAlloc;
    z.zfree = hostFree;
    z.opaque = const_cast<HostCallbacks*>(r->a->host);
    const int init = inflateInit2(&z, -MAX_WBITS);
    if (init != Z_OK) return init == Z_MEM_ERROR ? EntryStatus::HostError : EntryStatus::Damaged;

    uint8_t in[kChunk], out[kChunk];
    EntryStatus status = EntryStatus::Extracted;
    bool ended = false, full = false;
    while (!ended && status == EntryStatus::Extracted) {
        // A full output buffer may leave output inside zlib: ask again
        // before reading more.
        if (z.avail_in == 0 && !full) {
            const uint8_t* data = nullptr;
            uint32_t n = 0;
            status = readData(r, in, &data, &n);
            if (status != EntryStatus::Extracted) break;
            z.next_in = const_cast<Bytef*>(data);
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
    HostBlock block(a->host, sizeof(DataReader));
    if (!block) return EntryStatus::HostError;
    DataReader* reader = static_cast<DataReader*>(block.get());
    s = locateData(a, e, reader);
    if (s != EntryStatus::Extracted) return s;
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    s = e.method == kStored ? copyStored(reader, sink, &crc) : inflateData(reader, e, sink, &crc);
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
