// Appends, reads and in-place rewrites of the parse-phase working-file
// records. Each is a seek followed by exact transfers; nothing is buffered,
// so a record read back is always what the file holds.

#include "engine/html/working_files.h"

#include <cstring>

#include "engine/core/host_io.h"

namespace norvo {

// Records collected for one write at the end of a file.
struct AppendBuffer {
    // Bytes filled so far, and so the place of the next record; it never exceeds the size of
    // bytes.
    uint32_t used;
    uint8_t bytes[4096];
};

namespace {

// One byte of an address buffer is kept for the terminating zero.
constexpr uint32_t kMaxStoredString = kAddressCapacity - 1;

// A record up to this size (a header and two strings of one address each)
// is written with one host call.
constexpr uint32_t kMaxCombinedRecord = 64 + 2 * kAddressCapacity;

// Appends header and payload at offset (the file's tracked end).
bool writeAt(const HostCallbacks* host, FileHandle file, uint32_t offset, const void* header, uint32_t size,
             const void* payload, uint32_t length) {
    // The seek is needed each time, since reads and rewrites elsewhere may have moved the file
    // position.
    if (!seekTo(host, file, static_cast<int32_t>(offset))) return false;
    if (!writeExact(host, file, size, header)) return false;
    return length == 0 || writeExact(host, file, length, payload);
}

// Writes the items the context's item buffer holds; they end at the
// tracked write offset.
bool flushItems(ParseContext* ctx) {
    // itemStreamOffset already counts the buffered items, so their place starts n bytes before it:
    // with an offset of 5000 and 1000 bytes held, the block goes to 4000.
    AppendBuffer* b = ctx->items.itemBuffer;
    if (b == nullptr || b->used == 0) return true;
    const uint32_t n = b->used;
    // Emptied before the write, so a failed block is not tried again; the callers report the
    // failure through writeFailed.
    b->used = 0;
    return writeAt(ctx->host, ctx->items.itemStream, ctx->items.itemStreamOffset - n, b->bytes, n, nullptr,
                   0);
}

// Puts one item (header and payload) at offset `at`, the tracked write
// offset: into the item buffer when there is one and the item fits it.
bool putItem(ParseContext* ctx, uint32_t at, const void* header, const void* payload, uint32_t length) {
    AppendBuffer* b = ctx->items.itemBuffer;
    // Summed in 64 bits, so a payload length near the 32-bit limit cannot wrap round and seem to
    // fit.
    const uint64_t total = static_cast<uint64_t>(kItemHeaderSize) + length;
    if (b == nullptr)
        return writeAt(ctx->host, ctx->items.itemStream, at, header, kItemHeaderSize, payload, length);
    // With 4000 bytes held, an item of 200 would reach 4200 and exceed 4096, so the held items are
    // written first and this one starts the empty buffer.
    if (b->used + total > sizeof b->bytes) {
        if (!flushItems(ctx)) return false;
        // An item larger than the whole buffer goes straight to the file. The flush above must
        // come first, because it derives its place from the offset this item has not yet advanced.
        if (total > sizeof b->bytes)
            return writeAt(ctx->host, ctx->items.itemStream, at, header, kItemHeaderSize, payload, length);
    }
    std::memcpy(b->bytes + b->used, header, kItemHeaderSize);
    if (length > 0) std::memcpy(b->bytes + b->used + kItemHeaderSize, payload, length);
    b->used += static_cast<uint32_t>(total);
    return true;
}

// Appends one item at the context's write offset and advances it.
bool appendItem(ParseContext* ctx, const void* header, const void* payload, uint32_t length,
                uint32_t* offset) {
    // The offset is where this item will lie, buffered or not. Exactly kItemHeaderSize bytes are
    // taken from header, so each item type passed in must be at least that large.
    const uint32_t at = ctx->items.itemStreamOffset;
    if (ctx->items.itemStream != nullptr) {
        // Part of the entry may have been written: the item file can no
        // longer be trusted.
        if (!putItem(ctx, at, header, payload, length)) {
            // On failure neither the offset nor the item count moves.
            ctx->text.writeFailed = 1;
            return false;
        }
        ctx->items.itemStreamOffset = at + kItemHeaderSize + length;
    }
    // Items are counted even without an item stream; the offset then stays put, so successive
    // items report the same one.
    ctx->items.itemCount += 1;
    if (offset != nullptr) *offset = at;
    return true;
}

}  // namespace

bool appendRecord(const HostCallbacks* host, FileHandle file, const void* header, uint32_t size,
                  const void* string1, uint32_t length1, const void* string2, uint32_t length2,
                  uint32_t* offset) {
    // The end of the file before the write becomes the record's offset. It is handed out only once
    // everything is written; on failure the caller's offset is left unchanged.
    const int32_t end = seekEnd(host, file);
    if (end < 0) return false;
    // One write for the whole record when it fits the buffer.
    uint8_t record[kMaxCombinedRecord];
    const uint64_t total = static_cast<uint64_t>(size) + length1 + length2;
    if (total <= sizeof record) {
        std::memcpy(record, header, size);
        if (length1 > 0) std::memcpy(record + size, string1, length1);
        if (length2 > 0) std::memcpy(record + size + length1, string2, length2);
        if (!writeExact(host, file, static_cast<uint32_t>(total), record)) return false;
    } else {
        // A larger record is written piece by piece, with the same bytes in the same order.
        if (!writeExact(host, file, size, header)) return false;
        if (length1 > 0 && !writeExact(host, file, length1, string1)) return false;
        if (length2 > 0 && !writeExact(host, file, length2, string2)) return false;
    }
    *offset = static_cast<uint32_t>(end);
    return true;
}

bool readRecord(const HostCallbacks* host, FileHandle file, uint32_t offset, void* header, uint32_t size) {
    // Leaves the file position behind the bytes read, which is why appends to a file that is also
    // read must seek to its end.
    return seekTo(host, file, static_cast<int32_t>(offset)) && readExact(host, file, size, header);
}

bool rewriteRecord(const HostCallbacks* host, FileHandle file, uint32_t offset, const void* header,
                   uint32_t size) {
    // Overwrites just the header; strings stored behind it stay as they are.
    return seekTo(host, file, static_cast<int32_t>(offset)) && writeExact(host, file, size, header);
}

bool readString(const HostCallbacks* host, FileHandle file, uint32_t offset, uint32_t length,
                char out[kAddressCapacity]) {
    out[0] = 0;
    // A longer string is cut to what the buffer holds. A length of 0 gives the empty string
    // without touching the file.
    const uint32_t n = length < kMaxStoredString ? length : kMaxStoredString;
    if (n > 0 && !readRecord(host, file, offset, out, n)) {
        // A failed read may have left some bytes behind, so the result is made empty again.
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    return true;
}

bool appendStyleEntry(const HostCallbacks* host, FileHandle styleStream, uint32_t textPos,
                      const StyleRecord& style) {
    StyleEntry entry;
    entry.textPos = textPos;
    entry.style = style;
    // Writes at the current position without a seek, so nothing else may move the position of this
    // stream between appends.
    return writeExact(host, styleStream, sizeof entry, &entry);
}

namespace {

// Writes what b holds at the end of file: StyleStream keeps its position at
// its end; other files are sought first.
bool flushBuffer(const HostCallbacks* host, AppendBuffer* b, FileHandle file, bool seek) {
    if (b == nullptr || b->used == 0) return true;
    const uint32_t n = b->used;
    // As with items, the block counts as gone even if the seek or write fails.
    b->used = 0;
    if (seek && seekEnd(host, file) < 0) return false;
    return writeExact(host, file, n, b->bytes);
}

// Appends the pieces to b, flushing first when they do not fit; a record
// larger than the block is written at once.
bool bufferedAppend(const HostCallbacks* host, AppendBuffer* b, FileHandle file, bool seek, const void* p1,
                    uint32_t n1, const void* p2, uint32_t n2, const void* p3, uint32_t n3) {
    const uint64_t total = static_cast<uint64_t>(n1) + n2 + n3;
    // The pieces stay together: a record is never split between the buffer and a later block,
    // since the whole of it must fit or the buffer is flushed first.
    if (b->used + total > sizeof b->bytes) {
        if (!flushBuffer(host, b, file, seek)) return false;
        if (total > sizeof b->bytes) {
            // Buffered records have no offset to report, so the one from the direct append is
            // dropped as well.
            uint32_t ignored = 0;
            return appendRecord(host, file, p1, n1, p2, n2, p3, n3, &ignored);
        }
    }
    std::memcpy(b->bytes + b->used, p1, n1);
    if (n2 > 0) std::memcpy(b->bytes + b->used + n1, p2, n2);
    if (n3 > 0) std::memcpy(b->bytes + b->used + n1 + n2, p3, n3);
    b->used += static_cast<uint32_t>(total);
    return true;
}

// Memory comes from the host's allocator and is null on failure. Only used is set, as the bytes
// beyond it are not read.
AppendBuffer* newBuffer(const HostCallbacks* host) {
    AppendBuffer* b = static_cast<AppendBuffer*>(host->alloc(host->userData, sizeof(AppendBuffer)));
    if (b != nullptr) b->used = 0;
    return b;
}

// Clearing the pointer makes a second call do nothing and sends later appends down the unbuffered
// path.
void freeBuffer(const HostCallbacks* host, AppendBuffer** b) {
    if (*b != nullptr) host->free(host->userData, *b);
    *b = nullptr;
}

}  // namespace

bool appendStyleEntry(TextOutput* out, uint32_t textPos, const StyleRecord& style) {
    // Without a buffer the entry is written directly. The buffered path adds textPos and style as
    // two pieces, so together they must give the same bytes as a StyleEntry.
    if (out->styleBuffer == nullptr) return appendStyleEntry(out->host, out->styleStream, textPos, style);
    return bufferedAppend(out->host, out->styleBuffer, out->styleStream, false, &textPos, sizeof textPos,
                          &style, sizeof style, nullptr, 0);
}

// Reports no offset, and a buffered entry cannot be read back or rewritten until flushLinkBuffer
// has put it in the file.
bool appendLinkEntry(ParseContext* ctx, const LinkEntry& entry, const char* address, const char* fragment) {
    uint32_t offset = 0;
    if (ctx->registry.linkBuffer == nullptr)
        return appendLinkEntry(ctx->host, ctx->registry.linkStream, entry, address, fragment, &offset);
    return bufferedAppend(ctx->host, ctx->registry.linkBuffer, ctx->registry.linkStream, true, &entry,
                          sizeof entry, address, entry.addressLength, fragment, entry.fragmentLength);
}

bool appendStyleRun(TextOutput* out, const void* records, uint32_t size) {
    if (size == 0) return true;
    // Entries still held in the buffer are older than this run, so they must reach the file first
    // to keep the order of the stream.
    return flushBuffer(out->host, out->styleBuffer, out->styleStream, false) &&
           writeExact(out->host, out->styleStream, size, records);
}

bool appendLinkRun(ParseContext* ctx, const void* records, uint32_t size) {
    if (size == 0) return true;
    uint32_t ignored = 0;
    // The held links go first for the same reason; appendRecord then finds the end of the file
    // itself.
    return flushLinkBuffer(ctx) &&
           appendRecord(ctx->host, ctx->registry.linkStream, records, size, nullptr, 0, nullptr, 0, &ignored);
}

bool flushLinkBuffer(ParseContext* ctx) {
    // Seeks to the end before writing, because link entries are also read and rewritten in place
    // through this stream.
    return flushBuffer(ctx->host, ctx->registry.linkBuffer, ctx->registry.linkStream, true);
}

bool openAppendBuffers(ParseContext* ctx) {
    // All three are tried even if one fails. After a false result the ones obtained stay in the
    // context, and closeAppendBuffers releases them.
    ctx->text.styleBuffer = newBuffer(ctx->host);
    ctx->registry.linkBuffer = newBuffer(ctx->host);
    ctx->items.itemBuffer = newBuffer(ctx->host);
    return ctx->text.styleBuffer != nullptr && ctx->registry.linkBuffer != nullptr &&
           ctx->items.itemBuffer != nullptr;
}

bool flushAppendBuffers(ParseContext* ctx) {
    // Stops at the first failure, so later buffers may still hold records; the flag then marks the
    // whole conversion's data as incomplete.
    if (!flushBuffer(ctx->host, ctx->text.styleBuffer, ctx->text.styleStream, false) ||
        !flushLinkBuffer(ctx) || !flushItems(ctx)) {
        ctx->text.writeFailed = 1;
        return false;
    }
    return true;
}

// Releases the buffers without writing them; flushAppendBuffers must run first or the records they
// hold are lost.
void closeAppendBuffers(ParseContext* ctx) {
    freeBuffer(ctx->host, &ctx->text.styleBuffer);
    freeBuffer(ctx->host, &ctx->registry.linkBuffer);
    freeBuffer(ctx->host, &ctx->items.itemBuffer);
}

bool appendLinkEntry(const HostCallbacks* host, FileHandle linkStream, const LinkEntry& entry,
                     const char* address, const char* fragment, uint32_t* offset) {
    // The entry, address and fragment lie back to back with no terminators, and the lengths in the
    // entry are what the readers use to find them again.
    return appendRecord(host, linkStream, &entry, sizeof entry, address, entry.addressLength, fragment,
                        entry.fragmentLength, offset);
}

bool readLinkEntry(const HostCallbacks* host, FileHandle linkStream, uint32_t offset, LinkEntry* entry) {
    return readRecord(host, linkStream, offset, entry, sizeof *entry);
}

bool rewriteLinkEntry(const HostCallbacks* host, FileHandle linkStream, uint32_t offset,
                      const LinkEntry& entry) {
    // The lengths in entry must stay as they were when it was appended, since the strings behind
    // it are not moved.
    return rewriteRecord(host, linkStream, offset, &entry, sizeof entry);
}

bool readLinkAddress(const HostCallbacks* host, FileHandle linkStream, uint32_t offset,
                     const LinkEntry& entry, char out[kAddressCapacity]) {
    return readString(host, linkStream, offset + sizeof entry, entry.addressLength, out);
}

bool readLinkFragment(const HostCallbacks* host, FileHandle linkStream, uint32_t offset,
                      const LinkEntry& entry, char out[kAddressCapacity]) {
    // The fragment follows the address: with an address of 20 bytes it begins 20 bytes after the
    // end of the entry.
    return readString(host, linkStream, offset + sizeof entry + entry.addressLength, entry.fragmentLength,
                      out);
}

bool appendPageEntry(const HostCallbacks* host, FileHandle pageStream, const PageEntry& entry,
                     const char* address, uint32_t* offset) {
    // A page entry has one string; the second is null with length 0, which appendRecord skips.
    return appendRecord(host, pageStream, &entry, sizeof entry, address, entry.addressLength, nullptr, 0,
                        offset);
}

bool readPageEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset, PageEntry* entry) {
    return readRecord(host, pageStream, offset, entry, sizeof *entry);
}

bool rewritePageEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                      const PageEntry& entry) {
    // addressLength must match the stored address, or readPageAddress would return too few bytes
    // or run into the next record.
    return rewriteRecord(host, pageStream, offset, &entry, sizeof entry);
}

bool readPageAddress(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                     const PageEntry& entry, char out[kAddressCapacity]) {
    return readString(host, pageStream, offset + sizeof entry, entry.addressLength, out);
}

bool appendAnchorEntry(const HostCallbacks* host, FileHandle pageStream, const AnchorEntry& entry,
                       const char* name, uint32_t* offset) {
    // Has the same shape as a page entry, a fixed part followed by one string. Nothing here checks
    // which kind of record an offset leads to, so it must come from the append of the same kind.
    return appendRecord(host, pageStream, &entry, sizeof entry, name, entry.nameLength, nullptr, 0, offset);
}

bool readAnchorEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset, AnchorEntry* entry) {
    return readRecord(host, pageStream, offset, entry, sizeof *entry);
}

bool rewriteAnchorEntry(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                        const AnchorEntry& entry) {
    // nameLength must keep its stored value, as the name behind the entry is not rewritten.
    return rewriteRecord(host, pageStream, offset, &entry, sizeof entry);
}

bool readAnchorName(const HostCallbacks* host, FileHandle pageStream, uint32_t offset,
                    const AnchorEntry& entry, char out[kAddressCapacity]) {
    return readString(host, pageStream, offset + sizeof entry, entry.nameLength, out);
}

bool appendRuleItem(ParseContext* ctx, uint32_t position, uint32_t align, uint32_t noShade, int32_t size,
                    int32_t width) {
    // Zeroed first, so fields not set below reach the file as 0.
    RuleItem item = {};
    item.position = position;
    item.kind = ItemKind::Rule;
    item.align = align;
    item.noShade = noShade;
    item.size = size;
    item.width = width;
    return appendItem(ctx, &item, nullptr, 0, nullptr);
}

bool appendPageEndItem(ParseContext* ctx, uint32_t position) {
    // position is the text position at which the page ends; the item has no payload.
    PageEndItem item = {};
    item.position = position;
    item.kind = ItemKind::PageEnd;
    return appendItem(ctx, &item, nullptr, 0, nullptr);
}

bool appendImageRefItem(ParseContext* ctx, uint32_t position, uint32_t align, uint32_t border,
                        const char* address, uint32_t length, uint32_t* offset) {
    // 65535 still passes, while 65536 would be stored as 0. This refusal writes nothing and does
    // not set writeFailed, so the caller must look at the result.
    if (length > 0xFFFF) return false;  // addressLength is 16 bits wide
    ImageRefItem item = {};
    item.position = position;
    item.kind = ItemKind::ImageRef;
    item.payloadLength = length;
    item.align = align;
    item.border = border;
    item.addressLength = static_cast<uint16_t>(length);
    // A new reference starts out marked as no duplicate of another item.
    item.duplicateOf = kNoOffset;
    uint32_t at = 0;
    if (!appendItem(ctx, &item, address, length, &at)) return false;
    // The count and offsets change only after the append has succeeded. The first offset is set
    // once, while the last one follows each new reference.
    ctx->items.imageRefCount += 1;
    if (ctx->items.firstImageOffset == kNoOffset) ctx->items.firstImageOffset = static_cast<int32_t>(at);
    ctx->items.lastImageOffset = static_cast<int32_t>(at);
    if (offset != nullptr) *offset = at;
    return true;
}

bool appendImageDataItem(ParseContext* ctx, uint16_t width, uint16_t height, uint16_t imageNumber,
                         const void* data, uint32_t size, uint32_t* offset) {
    // position is left at 0, for this item is given no place in the text. The data size is stored
    // twice, as the payload length and in size.
    ImageDataItem item = {};
    item.kind = ItemKind::ImageData;
    item.payloadLength = size;
    item.width = width;
    item.height = height;
    item.imageNumber = imageNumber;
    item.size = size;
    uint32_t at = 0;
    if (!appendItem(ctx, &item, data, size, &at)) return false;
    // Remembers just the first image data item; later ones leave it unchanged.
    if (ctx->items.firstImageDataOffset == kNoOffset)
        ctx->items.firstImageDataOffset = static_cast<int32_t>(at);
    if (offset != nullptr) *offset = at;
    return true;
}

bool appendItemCopy(ParseContext* ctx, const ItemHeader& header, const void* payload) {
    uint32_t at = 0;
    // The payload length is taken from the header, so payload must hold that many bytes. The
    // header itself is copied unchanged, including any offsets it carries.
    if (!appendItem(ctx, &header, payload, header.payloadLength, &at)) return false;
    // Image references update the same count and offsets as in appendImageRefItem, so a copied
    // item is tracked like a newly made one.
    if (header.kind == ItemKind::ImageRef) {
        ctx->items.imageRefCount += 1;
        if (ctx->items.firstImageOffset == kNoOffset) ctx->items.firstImageOffset = static_cast<int32_t>(at);
        ctx->items.lastImageOffset = static_cast<int32_t>(at);
    }
    return true;
}

bool readImageAddress(const HostCallbacks* host, FileHandle itemStream, uint32_t offset,
                      const ImageRefItem& item, char out[kAddressCapacity]) {
    // The address starts right after the fixed-size header. The item must already be in the file:
    // one still in the item buffer has to be flushed before this can find it.
    return readString(host, itemStream, offset + kItemHeaderSize, item.addressLength, out);
}

}  // namespace norvo
