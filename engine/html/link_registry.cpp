// Registration of links, anchors and pages, and the resolution of links to
// text positions. The tables of anchors and pages are sorted copies of hash
// and offset pairs; the records themselves stay in the working files.

#include "engine/html/link_registry.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/core/ascii.h"
#include "engine/core/host_io.h"
#include "engine/html/anchor_index.h"
#include "engine/html/paths.h"

namespace norvo {

namespace {

void foldString(char* s) {
    for (; *s != 0; ++s) *s = foldCase(*s);
}

// The length a record stores for a string: at most 0xFFFF, 0 for none.
uint32_t storedLength(const char* s) { return s == nullptr ? 0 : boundedLength(s, 0xFFFF); }

// Reads records lying one after another in a working file through one
// block: a run of a page's links or anchors costs one host read per block
// instead of one per record. Every refill seeks first, so the file may be
// rewritten between calls, though a record read before its rewrite is not
// read again. A reader of records taken here and there reads less per
// refill (span bytes, or as many as the record asked for needs).
class BlockReader {
public:
    BlockReader(const HostCallbacks* host, FileHandle file, uint32_t span = kBlock)
        : host_(host), file_(file), span_(span < kBlock ? span : kBlock) {}

    // The size bytes at offset, or null when they are not all in the file
    // or a host call fails. Valid until the next call.
    const uint8_t* at(uint32_t offset, uint32_t size) {
        if (size > sizeof block_) return nullptr;
        if (offset < start_ || offset - start_ + static_cast<uint64_t>(size) > fill_) {
            fill_ = 0;
            if (!seekTo(host_, file_, static_cast<int32_t>(offset))) return nullptr;
            const int32_t got = host_->read(host_->userData, file_, size > span_ ? size : span_, block_);
            if (got < 0) return nullptr;
            start_ = offset;
            fill_ = static_cast<uint32_t>(got);
            if (size > fill_) return nullptr;
        }
        return block_ + (offset - start_);
    }

    template <class Record>
    bool read(uint32_t offset, Record* out) {
        const uint8_t* p = at(offset, sizeof *out);
        if (p == nullptr) return false;
        std::memcpy(out, p, sizeof *out);
        return true;
    }

    // The string of length bytes at offset into out (at most 2047, then a
    // NUL); 0 when it cannot be read.
    bool string(uint32_t offset, uint32_t length, char out[kAddressCapacity]) {
        const uint32_t n = length < kAddressCapacity - 1 ? length : kAddressCapacity - 1;
        const uint8_t* p = at(offset, n);
        if (p == nullptr) return false;
        std::memcpy(out, p, n);
        out[n] = 0;
        return true;
    }

private:
    static constexpr uint32_t kBlock = 8192;
    const HostCallbacks* host_;
    FileHandle file_;
    uint32_t span_;
    uint32_t start_ = 0;
    uint32_t fill_ = 0;
    uint8_t block_[kBlock];
};

// ---- Anchor tables ------------------------------------------------------------

// Bytes read for an anchor a lookup picks: its header and a name of up to
// 244 characters in one read, without copying a block for each.
constexpr uint32_t kProbeSpan = 256;

struct AnchorSlot {
    uint32_t nameHash;
    uint32_t offset;
    uint32_t position;
};

bool slotBefore(const AnchorSlot& a, const AnchorSlot& b) {
    return a.nameHash != b.nameHash ? a.nameHash < b.nameHash : a.offset < b.offset;
}

// One page's anchors: the first kAnchorTableSize sorted by hash, the rest
// (from nextOffset on) through an index built the first time a link needs
// them, or, when the host has no room for the index, in stream order. The
// records are read through blocks: PageStream is not written while a
// table is in use.
struct AnchorTable {
    const HostCallbacks* host = nullptr;
    AnchorSlot* entries = nullptr;  // host block, or null
    uint32_t count = 0;
    uint32_t pageStart = 0;
    uint32_t anchorCount = 0;
    uint32_t nextOffset = 0;
    BlockReader records;  // PageStream, read in order
    BlockReader probes;   // PageStream, the anchors a lookup picks
    AnchorIndex rest;
    bool restIndexed = false;  // rest was built, or found unavailable

    explicit AnchorTable(const ParseContext* ctx)
        : host(ctx->host),
          records(ctx->host, ctx->registry.pageStream),
          probes(ctx->host, ctx->registry.pageStream, kProbeSpan),
          rest(ctx->host) {}
    ~AnchorTable() {
        if (entries != nullptr) host->free(host->userData, entries);
    }
    AnchorTable(const AnchorTable&) = delete;
    AnchorTable& operator=(const AnchorTable&) = delete;
};

// Loads the anchors of page. Without memory the table stays empty and every
// anchor is searched in stream order; a failed read fails.
bool loadAnchorTable(const PageEntry& page, AnchorTable* t) {
    t->pageStart = static_cast<uint32_t>(page.textStart);
    t->anchorCount = page.anchorCount;
    t->nextOffset = static_cast<uint32_t>(page.firstAnchor);
    const uint32_t count = std::min(page.anchorCount, kAnchorTableSize);
    if (count == 0) return true;
    t->entries = static_cast<AnchorSlot*>(t->host->alloc(t->host->userData, count * sizeof(AnchorSlot)));
    if (t->entries == nullptr) return true;

    uint32_t offset = static_cast<uint32_t>(page.firstAnchor);
    for (uint32_t i = 0; i < count; ++i) {
        AnchorEntry a;
        if (!t->records.read(offset, &a)) return false;
        t->entries[i] = {a.nameHash, offset, a.position};
        offset += sizeof a + a.nameLength;
    }
    std::sort(t->entries, t->entries + count, slotBefore);
    t->count = count;
    t->nextOffset = offset;
    return true;
}

// The link being resolved: its header, and its fragment, read (and folded)
// from the links' reader once a name has to be compared.
struct LinkLookup {
    LinkEntry* link;
    BlockReader* links;  // LinkStream
    uint32_t offset;     // of the link
    char fragment[kAddressCapacity];
    bool loaded = false;
};

// Whether the anchor a at offset is named like the link's fragment;
// HostError when a read fails.
Probe anchorMatches(BlockReader* anchors, uint32_t offset, const AnchorEntry& a, LinkLookup* l) {
    const LinkEntry& link = *l->link;
    if (a.nameHash != link.fragmentHash || a.nameLength != link.fragmentLength) return Probe::No;
    if (!l->loaded) {
        if (!l->links->string(l->offset + sizeof link + link.addressLength, link.fragmentLength, l->fragment))
            return Probe::HostError;
        foldString(l->fragment);
        l->loaded = true;
    }
    char name[kAddressCapacity];
    if (!anchors->string(offset + sizeof a, a.nameLength, name)) return Probe::HostError;
    foldString(name);
    return std::strcmp(name, l->fragment) == 0 ? Probe::Yes : Probe::No;
}

void setTarget(LinkEntry* link, uint32_t position) {
    link->target = position;
    link->flags = static_cast<uint8_t>(link->flags | kLinkResolved);
}

// Tests the anchor at offset, read through anchors, against the link and,
// on a match, sets the link's target to it.
Probe tryAnchor(BlockReader* anchors, uint32_t offset, const AnchorEntry& a, LinkLookup* l) {
    const Probe m = anchorMatches(anchors, offset, a, l);
    if (m == Probe::Yes) setTarget(l->link, a.position);
    return m;
}

// Builds the index of the anchors beyond the table (unavailable when the
// host has no room for it). 0 when a transfer fails.
bool indexRest(AnchorTable* t) {
    t->restIndexed = true;
    t->rest.open();
    if (!t->rest.available()) return true;
    uint32_t offset = t->nextOffset;
    for (uint32_t i = t->count; i < t->anchorCount; ++i) {
        AnchorEntry a;
        if (!t->records.read(offset, &a) || !t->rest.add({a.nameHash, offset})) return false;
        offset += sizeof a + a.nameLength;
    }
    return t->rest.finish();
}

// Sets the link's target to the first anchor beyond the table, in stream
// order, that its fragment names: Yes when there is one. The index yields
// the anchors of the fragment's hash in stream order, so it finds the
// anchor the scan in stream order would.
Probe findBeyondTable(AnchorTable* t, LinkLookup* l) {
    const uint32_t hash = l->link->fragmentHash;
    AnchorEntry a;
    if (!t->rest.available()) {
        uint32_t offset = t->nextOffset;
        for (uint32_t i = t->count; i < t->anchorCount; ++i) {
            if (!t->records.read(offset, &a)) return Probe::HostError;
            const Probe m = tryAnchor(&t->records, offset, a, l);
            if (m != Probe::No) return m;
            offset += sizeof a + a.nameLength;
        }
        return Probe::No;
    }
    uint32_t at = 0;
    if (!t->rest.find(hash, &at)) return Probe::HostError;
    for (AnchorKey k; at < t->rest.count(); ++at) {
        if (!t->rest.keyAt(at, &k)) return Probe::HostError;
        if (k.nameHash != hash) break;
        if (!t->probes.read(k.offset, &a)) return Probe::HostError;
        const Probe m = tryAnchor(&t->probes, k.offset, a, l);
        if (m != Probe::No) return m;
    }
    return Probe::No;
}

// Sets link's target on the page whose anchors t holds: the anchor its
// fragment names, else the page's start. The link lies at linkOffset, and
// links reads LinkStream. 0 when a read fails.
bool resolveAgainst(AnchorTable* t, LinkEntry* link, BlockReader* links, uint32_t linkOffset) {
    LinkLookup l{link, links, linkOffset, {}, false};
    if (link->fragmentLength > 0 && t->count > 0) {
        const AnchorSlot key = {link->fragmentHash, 0, 0};
        const AnchorSlot* first = std::lower_bound(t->entries, t->entries + t->count, key, slotBefore);
        const AnchorSlot* last = first;
        while (last < t->entries + t->count && last->nameHash == link->fragmentHash) ++last;
        if (last - first == 1 && t->count == t->anchorCount) {
            setTarget(link, first->position);
            return true;
        }
        for (const AnchorSlot* s = first; s < last; ++s) {
            AnchorEntry a;
            if (!t->probes.read(s->offset, &a)) return false;
            const Probe m = tryAnchor(&t->probes, s->offset, a, &l);
            if (m != Probe::No) return m == Probe::Yes;
        }
    }
    if (link->fragmentLength > 0 && t->count < t->anchorCount) {
        if (!t->restIndexed && !indexRest(t)) return false;
        const Probe m = findBeyondTable(t, &l);
        if (m != Probe::No) return m == Probe::Yes;
    }
    setTarget(link, t->pageStart);
    return true;
}

// ---- Page tables --------------------------------------------------------------

// Bytes of LinkStream to be written: a nextInbound field, or a whole
// LinkEntry header.
struct LinkPatch {
    uint32_t offset;
    uint32_t length;  // at most sizeof(LinkEntry)
    uint8_t bytes[sizeof(LinkEntry)];
};

constexpr uint32_t kLinkPatches = 32768;    // patches held at once
constexpr uint32_t kPatchSpan = 64 * 1024;  // bytes of LinkStream patched per read

struct PageSlot {
    uint32_t addressHash;
    uint32_t offset;
};

bool pageBefore(const PageSlot& a, const PageSlot& b) {
    return a.addressHash != b.addressHash ? a.addressHash < b.addressHash : a.offset < b.offset;
}

}  // namespace

// The first kPageTableSize entries of the page list, sorted by hash.
struct PageIndex {
    uint32_t count;
    PageSlot entries[kPageTableSize];  // sorted by hash
    // While held (holdPageIndex), each indexed entry's header lives here,
    // and in the file only once settled; offsets are in list order, so
    // ascending. The folded addresses are kept as far as kAddressBytes go.
    bool held;
    uint32_t offsets[kPageTableSize];
    PageEntry headers[kPageTableSize];
    uint8_t changed[kPageTableSize];     // the header differs from the file's
    uint32_t addressAt[kPageTableSize];  // in addresses; kNoHash when not kept
    uint32_t addressesUsed;
    char addresses[kPageIndexAddressBytes];
    // While held: the nextInbound fields of LinkStream still to be written,
    // in a host block (null: each is written at once). Nothing reads them
    // before the index is settled, and a link's is set once.
    LinkPatch* patches;
    uint32_t patchCount;
};

namespace {

// The index of the indexed entry at offset among the held headers, or -1
// (also when the index is not held).
int32_t heldAt(const PageIndex* t, uint32_t offset) {
    if (t == nullptr || !t->held) return -1;
    const uint32_t* end = t->offsets + t->count;
    const uint32_t* at = std::lower_bound(t->offsets, end, offset);
    return at != end && *at == offset ? static_cast<int32_t>(at - t->offsets) : -1;
}

// The PageEntry at offset: the held copy, else the file's.
bool loadEntry(ParseContext* ctx, uint32_t offset, PageEntry* p) {
    const int32_t i = heldAt(ctx->registry.pageIndex, offset);
    if (i >= 0) {
        *p = ctx->registry.pageIndex->headers[i];
        return true;
    }
    return readPageEntry(ctx->host, ctx->registry.pageStream, offset, p);
}

// Rewrites the PageEntry at offset: the held copy, else the file's.
bool storeEntry(ParseContext* ctx, uint32_t offset, const PageEntry& p) {
    PageIndex* t = ctx->registry.pageIndex;
    const int32_t i = heldAt(t, offset);
    if (i >= 0) {
        t->headers[i] = p;
        t->changed[i] = 1;
        return true;
    }
    return rewritePageEntry(ctx->host, ctx->registry.pageStream, offset, p);
}

// Reads the PageEntry at offset with the first `length` bytes of its
// address (at most 2047) in one read: 1 when the header was read (*hasAddress
// tells whether the entry's address has exactly `length` bytes and they were
// read into address, folded), 0 when the read fails.
bool readPageFor(ParseContext* ctx, uint32_t offset, uint32_t length, PageEntry* p,
                 char address[kAddressCapacity], bool* hasAddress) {
    uint8_t buffer[sizeof(PageEntry) + kAddressCapacity];
    const uint32_t n = length < kAddressCapacity - 1 ? length : kAddressCapacity - 1;
    const PageIndex* t = ctx->registry.pageIndex;
    const int32_t i = heldAt(t, offset);
    if (i >= 0) {
        *p = t->headers[i];
        *hasAddress = p->addressLength == length;
        if (!*hasAddress) return true;
        if (t->addressAt[i] != kNoHash) {
            std::memcpy(address, t->addresses + t->addressAt[i], n);
            address[n] = 0;
            return true;
        }
        if (!readString(ctx->host, ctx->registry.pageStream, offset + sizeof(PageEntry), n, address))
            return false;
        foldString(address);
        return true;
    }
    if (!seekTo(ctx->host, ctx->registry.pageStream, static_cast<int32_t>(offset))) return false;
    const int32_t got =
        ctx->host->read(ctx->host->userData, ctx->registry.pageStream, sizeof(PageEntry) + n, buffer);
    if (got < static_cast<int32_t>(sizeof(PageEntry))) return false;
    std::memcpy(p, buffer, sizeof *p);
    *hasAddress = p->addressLength == length && got == static_cast<int32_t>(sizeof(PageEntry) + n);
    if (*hasAddress) {
        std::memcpy(address, buffer + sizeof(PageEntry), n);
        address[n] = 0;
        foldString(address);
    }
    return true;
}

// Finds the page whose address is the link's (linkAddress, as stored):
// *found = its offset (and *page its entry), or -1.
bool findPage(ParseContext* ctx, const PageIndex& t, const LinkEntry& link, const char* linkAddress,
              int32_t* found, PageEntry* page) {
    *found = kNoOffset;
    if (t.count == 0 || link.addressLength == 0) return true;
    const PageSlot key = {link.addressHash, 0};
    const PageSlot* s = std::lower_bound(t.entries, t.entries + t.count, key, pageBefore);
    if (s == t.entries + t.count || s->addressHash != link.addressHash) return true;
    char address[kAddressCapacity];
    std::memcpy(address, linkAddress, std::strlen(linkAddress) + 1);
    foldString(address);
    for (; s < t.entries + t.count && s->addressHash == link.addressHash; ++s) {
        char candidate[kAddressCapacity];
        bool comparable = false;
        if (!readPageFor(ctx, s->offset, link.addressLength, page, candidate, &comparable)) return false;
        if (comparable && std::strcmp(candidate, address) == 0) {
            *found = static_cast<int32_t>(s->offset);
            return true;
        }
    }
    return true;
}

// Inserts {hash, offset} at its sorted place, with the entry's header and
// folded address; the table has room, and offset lies past every offset
// in it (entries are appended).
void insertPage(PageIndex* t, uint32_t hash, uint32_t offset, const PageEntry& entry, const char* address) {
    const PageSlot slot = {hash, offset};
    PageSlot* at = std::upper_bound(t->entries, t->entries + t->count, slot, pageBefore);
    std::memmove(at + 1, at, static_cast<size_t>(t->entries + t->count - at) * sizeof(PageSlot));
    *at = slot;
    const uint32_t i = t->count;
    t->offsets[i] = offset;
    t->headers[i] = entry;
    t->changed[i] = 0;
    t->addressAt[i] = kNoHash;
    const uint32_t n =
        entry.addressLength < kAddressCapacity - 1 ? entry.addressLength : kAddressCapacity - 1;
    if (address != nullptr && n <= kPageIndexAddressBytes - t->addressesUsed) {
        char* kept = t->addresses + t->addressesUsed;
        for (uint32_t k = 0; k < n; ++k) kept[k] = foldCase(address[k]);
        t->addressAt[i] = t->addressesUsed;
        t->addressesUsed += n;
    }
    t->count += 1;
}

// Writes n patches, which do not overlap, into LinkStream: a span of the
// file at a time when a block is available, else one by one.
bool writePatches(ParseContext* ctx, LinkPatch* patches, uint32_t n) {
    if (n == 0) return true;
    std::sort(patches, patches + n,
              [](const LinkPatch& a, const LinkPatch& b) { return a.offset < b.offset; });
    const HostCallbacks* host = ctx->host;
    FileHandle file = ctx->registry.linkStream;
    HostBlock block(host, kPatchSpan);
    for (uint32_t i = 0; i < n;) {
        if (!block) {
            if (!rewriteRecord(host, file, patches[i].offset, patches[i].bytes, patches[i].length))
                return false;
            ++i;
            continue;
        }
        const uint32_t start = patches[i].offset;
        const int32_t got = seekTo(host, file, static_cast<int32_t>(start))
                                ? host->read(host->userData, file, kPatchSpan, block.get())
                                : -1;
        if (got < static_cast<int32_t>(patches[i].length)) return false;
        const uint32_t span = static_cast<uint32_t>(got);
        uint32_t j = i, end = 0;
        for (; j < n && patches[j].offset - start + patches[j].length <= span; ++j) {
            std::memcpy(block.bytes() + (patches[j].offset - start), patches[j].bytes, patches[j].length);
            end = std::max(end, patches[j].offset - start + patches[j].length);
        }
        if (!seekTo(host, file, static_cast<int32_t>(start)) || !writeExact(host, file, end, block.get()))
            return false;
        i = j;
    }
    return true;
}

// Writes the held nextInbound patches.
bool writeLinkPatches(ParseContext* ctx) {
    PageIndex* t = ctx->registry.pageIndex;
    const uint32_t n = t->patchCount;
    t->patchCount = 0;
    return writePatches(ctx, t->patches, n);
}

// LinkEntry headers rewritten by the final resolution, written a span at a
// time: nothing reads a link again once it is resolved. Without a block,
// each is written at once.
class HeaderWrites {
public:
    explicit HeaderWrites(ParseContext* ctx)
        : ctx_(ctx),
          patches_(static_cast<LinkPatch*>(
              ctx->host->alloc(ctx->host->userData, kLinkPatches * sizeof(LinkPatch)))) {}
    ~HeaderWrites() {
        if (patches_ != nullptr) ctx_->host->free(ctx_->host->userData, patches_);
    }
    HeaderWrites(const HeaderWrites&) = delete;
    HeaderWrites& operator=(const HeaderWrites&) = delete;

    bool rewrite(uint32_t offset, const LinkEntry& link) {
        if (patches_ == nullptr) return rewriteLinkEntry(ctx_->host, ctx_->registry.linkStream, offset, link);
        if (count_ == kLinkPatches && !finish()) return false;
        LinkPatch& p = patches_[count_++];
        p.offset = offset;
        p.length = sizeof link;
        std::memcpy(p.bytes, &link, sizeof link);
        return true;
    }
    bool finish() {
        const uint32_t n = count_;
        count_ = 0;
        return patches_ == nullptr || writePatches(ctx_, patches_, n);
    }

private:
    ParseContext* ctx_;
    LinkPatch* patches_;
    uint32_t count_ = 0;
};

// Appends the link at linkOffset to the inbound chain of the page at
// pageOffset (whose entry is p), lowering the page's depth to depth when
// that is less. Of the chain's last link only nextInbound is rewritten.
bool attachLink(ParseContext* ctx, uint32_t pageOffset, PageEntry p, uint32_t linkOffset, uint32_t depth) {
    const int32_t link = static_cast<int32_t>(linkOffset);
    PageIndex* t = ctx->registry.pageIndex;
    if (p.inboundCount == 0) {
        p.firstInbound = link;
    } else if (t != nullptr && t->held && t->patches != nullptr) {
        if (t->patchCount == kLinkPatches && !writeLinkPatches(ctx)) return false;
        LinkPatch& patch = t->patches[t->patchCount++];
        patch.offset = static_cast<uint32_t>(p.lastInbound);
        patch.length = sizeof link;
        std::memcpy(patch.bytes, &link, sizeof link);
    } else if (!rewriteRecord(ctx->host, ctx->registry.linkStream, static_cast<uint32_t>(p.lastInbound),
                              &link, sizeof link)) {
        return false;
    }
    if (depth < p.depth) p.depth = static_cast<uint16_t>(depth);
    p.inboundCount += 1;
    p.lastInbound = link;
    return storeEntry(ctx, pageOffset, p);
}

bool appendPage(ParseContext* ctx, uint16_t depth, const char* address, uint32_t* offset, PageEntry* entry);

// The current end of a working file, or -1.
int32_t fileEnd(ParseContext* ctx, FileHandle file) { return seekEnd(ctx->host, file); }

// A working-file transfer failed: the files may hold part of a record, so
// the document can no longer be trusted and the conversion must fail.
bool failed(ParseContext* ctx) {
    ctx->text.writeFailed = 1;
    return false;
}

}  // namespace

bool openPageIndex(ParseContext* ctx) {
    PageIndex* t = static_cast<PageIndex*>(ctx->host->alloc(ctx->host->userData, sizeof(PageIndex)));
    if (t == nullptr) return false;
    t->count = 0;
    t->held = false;
    t->addressesUsed = 0;
    t->patches = nullptr;
    t->patchCount = 0;
    ctx->registry.pageIndex = t;
    return true;
}

bool holdPageIndex(ParseContext* ctx) {
    PageIndex* t = ctx->registry.pageIndex;
    if (t == nullptr || ctx->registry.pageStream == nullptr) return true;
    for (uint32_t i = 0; i < t->count; ++i) {
        if (!readPageEntry(ctx->host, ctx->registry.pageStream, t->offsets[i], &t->headers[i])) return false;
        t->changed[i] = 0;
    }
    t->held = true;
    if (t->patches == nullptr)
        t->patches =
            static_cast<LinkPatch*>(ctx->host->alloc(ctx->host->userData, kLinkPatches * sizeof(LinkPatch)));
    t->patchCount = 0;
    return true;
}

bool settlePageIndex(ParseContext* ctx) {
    PageIndex* t = ctx->registry.pageIndex;
    if (t == nullptr || !t->held) return true;
    t->held = false;
    if (t->patches != nullptr) {
        const bool written = writeLinkPatches(ctx);
        ctx->host->free(ctx->host->userData, t->patches);
        t->patches = nullptr;
        if (!written) return false;
    }
    for (uint32_t i = 0; i < t->count; ++i) {
        if (t->changed[i] == 0) continue;
        if (!rewritePageEntry(ctx->host, ctx->registry.pageStream, t->offsets[i], t->headers[i]))
            return false;
        t->changed[i] = 0;
    }
    return true;
}

bool readListedPage(ParseContext* ctx, uint32_t offset, PageEntry* entry) {
    return loadEntry(ctx, offset, entry);
}

void closePageIndex(ParseContext* ctx) {
    PageIndex* t = ctx->registry.pageIndex;
    if (t != nullptr && t->patches != nullptr) ctx->host->free(ctx->host->userData, t->patches);
    if (t != nullptr) ctx->host->free(ctx->host->userData, t);
    ctx->registry.pageIndex = nullptr;
}

bool addLink(ParseContext* ctx, uint32_t start, uint32_t end, uint8_t flags, const char* address,
             const char* fragment) {
    if (ctx->registry.linkStream == nullptr || ctx->page.pageDepth > kMaxLinkDepth) return false;
    const uint32_t addressLength = storedLength(address);
    const uint32_t fragmentLength = storedLength(fragment);
    LinkEntry e = {};
    e.nextInbound = kNoOffset;
    e.start = start;
    e.end = end;
    e.flags = flags;
    e.depth = static_cast<uint8_t>(ctx->page.pageDepth);
    e.addressHash = addressLength > 0 ? addressHash(address) : kNoHash;
    e.fragmentHash = fragmentLength > 0 ? addressHash(fragment) : kNoHash;
    e.addressLength = static_cast<uint16_t>(addressLength);
    e.fragmentLength = static_cast<uint16_t>(fragmentLength);
    if (!appendLinkEntry(ctx, e, address, fragment)) return failed(ctx);
    ctx->registry.pageLinkCount += 1;
    return true;
}

bool addAnchor(ParseContext* ctx, uint32_t position, const char* name, AnchorSource source) {
    if (ctx->registry.pageStream == nullptr) return false;
    const int32_t end = fileEnd(ctx, ctx->registry.pageStream);
    if (end < 0) return failed(ctx);
    if (ctx->registry.pageAnchorCount > 0 && static_cast<uint32_t>(end) != ctx->registry.pageAnchorsEnd)
        return false;
    AnchorEntry a = {};
    a.position = position;
    a.nameHash = addressHash(name);
    a.nameLength = static_cast<uint16_t>(storedLength(name));
    uint32_t offset = 0;
    if (!appendAnchorEntry(ctx->host, ctx->registry.pageStream, a, name, &offset)) return failed(ctx);
    if (ctx->registry.pageAnchorCount == 0) ctx->registry.pageAnchorsStart = offset;
    ctx->registry.pageAnchorsEnd = offset + sizeof a + a.nameLength;
    ctx->registry.pageAnchorCount += 1;
    const bool fromId = source == AnchorSource::Id;
    PageState& page = ctx->page;
    const bool joins = (fromId || page.anchorGroupHasId) && anchorsWaiting(ctx);
    if (joins) {
        if (page.anchorGroup < kAnchorGroupKept) page.anchorGroupOffsets[page.anchorGroup] = offset;
        page.anchorGroup += 1;
        page.anchorGroupHasId = true;
        return true;
    }
    page.anchorGroupOffsets[0] = offset;
    page.anchorRecord = static_cast<int32_t>(offset);
    page.anchorPos = static_cast<int32_t>(position);
    page.anchorGroup = 1;
    page.anchorGroupHasId = fromId;
    page.anchorGroupTextPos = ctx->text.textPos;
    return true;
}

bool anchorsWaiting(const ParseContext* ctx) {
    const PageState& page = ctx->page;
    if (page.anchorRecord == -1) return false;
    if (!page.anchorGroupHasId) return static_cast<uint32_t>(page.anchorPos) == ctx->text.textPos;
    return ctx->text.textPos - page.anchorGroupTextPos <= ctx->text.trailingNewlines;
}

bool settlePendingAnchors(ParseContext* ctx) {
    if (!ctx->page.anchorGroupHasId || !anchorsWaiting(ctx)) return true;
    return movePendingAnchors(ctx, ctx->text.textPos);
}

bool setAnchorPosition(ParseContext* ctx, uint32_t offset, uint32_t position) {
    if (ctx->registry.pageStream == nullptr) return false;
    AnchorEntry a;
    if (!readAnchorEntry(ctx->host, ctx->registry.pageStream, offset, &a)) return failed(ctx);
    a.position = position;
    return rewriteAnchorEntry(ctx->host, ctx->registry.pageStream, offset, a) ? true : failed(ctx);
}

bool movePendingAnchors(ParseContext* ctx, uint32_t position) {
    PageState& page = ctx->page;
    const uint32_t count = page.anchorGroup > 0 ? page.anchorGroup : 1;
    uint32_t offset = static_cast<uint32_t>(page.anchorRecord);
    // Anchors are added in text order, so when the first of the group
    // stands there already, all do.
    const bool inPlace = page.anchorGroupHasId && static_cast<uint32_t>(page.anchorPos) == position;
    page.anchorRecord = -1;
    page.anchorGroup = 0;
    page.anchorGroupHasId = false;
    if (inPlace) return true;
    if (ctx->registry.pageStream == nullptr) return false;
    // The position leads each entry: a small group is rewritten from its
    // kept offsets, a larger one walked, its entries lying back to back.
    static_assert(offsetof(AnchorEntry, position) == 0, "the position leads an AnchorEntry");
    for (uint32_t i = 0; i < count; ++i) {
        if (count <= kAnchorGroupKept) {
            if (!rewriteRecord(ctx->host, ctx->registry.pageStream, page.anchorGroupOffsets[i], &position,
                               sizeof position))
                return failed(ctx);
            continue;
        }
        AnchorEntry a;
        if (!readAnchorEntry(ctx->host, ctx->registry.pageStream, offset, &a)) return failed(ctx);
        a.position = position;
        if (!rewriteAnchorEntry(ctx->host, ctx->registry.pageStream, offset, a)) return failed(ctx);
        offset += sizeof a + a.nameLength;
    }
    return true;
}

bool addPage(ParseContext* ctx, uint16_t depth, const char* address, uint32_t* offset) {
    PageEntry added;
    return appendPage(ctx, depth, address, offset, &added);
}

bool lookupPage(ParseContext* ctx, const char* address, int32_t* offset, PageEntry* entry) {
    *offset = kNoOffset;
    if (ctx->registry.pageStream == nullptr || ctx->registry.pageIndex == nullptr) return true;
    LinkEntry key = {};
    key.addressHash = addressHash(address);
    key.addressLength = static_cast<uint16_t>(storedLength(address));
    return findPage(ctx, *ctx->registry.pageIndex, key, address, offset, entry);
}

bool sharePagePlace(ParseContext* ctx, uint32_t target, uint32_t alias) {
    if (ctx->registry.pageStream == nullptr) return false;
    PageEntry from, to;
    if (!loadEntry(ctx, target, &from) || !loadEntry(ctx, alias, &to)) return false;
    to.textStart = from.textStart;
    to.anchorCount = from.anchorCount;
    to.firstAnchor = from.firstAnchor;
    to.firstFrame = from.firstFrame;
    return storeEntry(ctx, alias, to);
}

bool addFramePage(ParseContext* ctx, uint16_t depth, const char* address, uint32_t* offset) {
    if (ctx->registry.pageStream == nullptr) return false;
    if (ctx->registry.pageIndex != nullptr) {
        int32_t found = kNoOffset;
        PageEntry page;
        if (!lookupPage(ctx, address, &found, &page)) return failed(ctx);
        if (found != kNoOffset) {
            if (depth < page.depth) {
                page.depth = depth;
                if (!storeEntry(ctx, static_cast<uint32_t>(found), page)) return failed(ctx);
            }
            *offset = static_cast<uint32_t>(found);
            return true;
        }
    }
    return addPage(ctx, depth, address, offset);
}

namespace {

// addPage, giving the new entry as well.
bool appendPage(ParseContext* ctx, uint16_t depth, const char* address, uint32_t* offset, PageEntry* entry) {
    if (ctx->registry.pageStream == nullptr) return false;
    const bool external = classifyPath(address) == ExternalDocument;
    PageEntry p = {};
    p.next = kNoOffset;
    p.firstAnchor = kNoOffset;
    p.firstInbound = kNoOffset;
    p.lastInbound = kNoOffset;
    p.textStart = external ? kPageExternalDocument : kPageNotLoaded;
    p.addressHash = addressHash(address);
    p.firstFrame = kNoOffset;
    p.depth = depth;
    p.addressLength = static_cast<uint16_t>(storedLength(address));
    uint32_t at = 0;
    if (!appendPageEntry(ctx->host, ctx->registry.pageStream, p, address, &at)) return failed(ctx);
    if (ctx->registry.lastPage != kNoOffset) {
        PageEntry last;
        const uint32_t lastAt = static_cast<uint32_t>(ctx->registry.lastPage);
        if (!loadEntry(ctx, lastAt, &last)) return failed(ctx);
        last.next = static_cast<int32_t>(at);
        if (!storeEntry(ctx, lastAt, last)) return failed(ctx);
    }
    if (external) ctx->registry.externalDocCount += 1;
    if (ctx->registry.pageIndex != nullptr && ctx->registry.pageIndex->count < kPageTableSize)
        insertPage(ctx->registry.pageIndex, p.addressHash, at, p, address);
    ctx->registry.lastPage = static_cast<int32_t>(at);
    ctx->registry.pageEntryCount += 1;
    *offset = at;
    *entry = p;
    return true;
}

}  // namespace

bool setFirstFrame(ParseContext* ctx, uint32_t pageOffset, uint32_t framePage) {
    if (ctx->registry.pageStream == nullptr) return false;
    PageEntry p;
    if (!loadEntry(ctx, pageOffset, &p)) return failed(ctx);
    p.firstFrame = static_cast<int32_t>(framePage);
    return storeEntry(ctx, pageOffset, p) ? true : failed(ctx);
}

bool beginPage(ParseContext* ctx, uint32_t pageOffset) {
    if (!flushLinkBuffer(ctx)) return failed(ctx);
    const int32_t links = fileEnd(ctx, ctx->registry.linkStream);
    const int32_t pages = fileEnd(ctx, ctx->registry.pageStream);
    if (links < 0 || pages < 0) return false;
    ctx->registry.pageLinksStart = static_cast<uint32_t>(links);
    ctx->registry.pageLinkCount = 0;
    ctx->registry.currentPage = static_cast<int32_t>(pageOffset);
    ctx->registry.pageAnchorsStart = static_cast<uint32_t>(pages);
    ctx->registry.pageAnchorsEnd = static_cast<uint32_t>(pages);
    ctx->registry.pageAnchorCount = 0;
    return true;
}

bool completePageEntry(ParseContext* ctx) {
    if (ctx->registry.currentPage == kNoOffset) return false;
    if (!flushLinkBuffer(ctx)) return failed(ctx);
    const uint32_t at = static_cast<uint32_t>(ctx->registry.currentPage);
    PageEntry p;
    if (!loadEntry(ctx, at, &p)) return false;
    p.anchorCount = ctx->registry.pageAnchorCount;
    p.firstAnchor = static_cast<int32_t>(ctx->registry.pageAnchorsStart);
    p.textStart = static_cast<int32_t>(ctx->registry.pageTextStart);
    if (!storeEntry(ctx, at, p)) return false;
    ctx->registry.loadedPageCount += 1;
    return true;
}

bool resolveLocalLinks(ParseContext* ctx) {
    if (ctx->registry.pageLinkCount == 0) return true;
    if (ctx->registry.currentPage == kNoOffset) return false;
    PageEntry page;
    const uint32_t pageAt = static_cast<uint32_t>(ctx->registry.currentPage);
    if (!loadEntry(ctx, pageAt, &page)) return false;
    AnchorTable anchors(ctx);
    if (!loadAnchorTable(page, &anchors)) return false;
    char own[kAddressCapacity];
    if (!readPageAddress(ctx->host, ctx->registry.pageStream, pageAt, page, own)) return false;
    foldString(own);

    BlockReader links(ctx->host, ctx->registry.linkStream);
    uint32_t offset = ctx->registry.pageLinksStart;
    for (uint32_t i = 0; i < ctx->registry.pageLinkCount; ++i) {
        LinkEntry link;
        if (!links.read(offset, &link)) return false;
        bool local = link.addressLength == 0;
        if (!local && link.addressHash == page.addressHash && link.addressLength == page.addressLength) {
            char address[kAddressCapacity];
            if (!links.string(offset + sizeof link, link.addressLength, address)) return false;
            foldString(address);
            local = std::strcmp(address, own) == 0;
        }
        if (local) {
            if (!resolveAgainst(&anchors, &link, &links, offset)) return false;
            if (!rewriteLinkEntry(ctx->host, ctx->registry.linkStream, offset, link)) return false;
        }
        offset += sizeof link + link.addressLength + link.fragmentLength;
    }
    return true;
}

bool registerOutboundLinks(ParseContext* ctx) {
    PageIndex* index = ctx->registry.pageIndex;
    if (index == nullptr) return false;
    BlockReader links(ctx->host, ctx->registry.linkStream);
    uint32_t offset = ctx->registry.pageLinksStart;
    const uint32_t depth = static_cast<uint32_t>(ctx->page.pageDepth) + 1;
    for (uint32_t i = 0; i < ctx->registry.pageLinkCount; ++i) {
        LinkEntry link;
        if (!links.read(offset, &link)) return false;
        const uint32_t linkAt = offset;
        offset += sizeof link + link.addressLength + link.fragmentLength;
        if ((link.flags & kLinkResolved) != 0) continue;

        char address[kAddressCapacity];
        if (!links.string(linkAt + sizeof link, link.addressLength, address)) return false;
        int32_t target = kNoOffset;
        PageEntry page;
        if (!findPage(ctx, *index, link, address, &target, &page)) return false;
        if (target == kNoOffset) {
            uint32_t added = 0;
            const bool indexed = index->count < kPageTableSize;
            if (!appendPage(ctx, static_cast<uint16_t>(depth), address, &added, &page)) return false;
            if (!indexed) continue;  // listed, but this link stays unresolved
            target = static_cast<int32_t>(added);
        }
        if (!attachLink(ctx, static_cast<uint32_t>(target), page, linkAt, depth)) return false;
    }
    return true;
}

bool resolveAllLinks(ParseContext* ctx) {
    // A frameset page leads to the text of its innermost first frame.
    int32_t at = ctx->registry.pageEntryCount > 0 ? 0 : kNoOffset;
    for (uint32_t i = 0; i < ctx->registry.pageEntryCount && at != kNoOffset; ++i) {
        PageEntry p;
        if (!loadEntry(ctx, static_cast<uint32_t>(at), &p)) return false;
        if (p.firstFrame != kNoOffset) {
            PageEntry frame = {};
            int32_t next = p.firstFrame;
            for (int reads = 0; reads < 256 && next != kNoOffset; ++reads) {
                if (!loadEntry(ctx, static_cast<uint32_t>(next), &frame)) return false;
                next = frame.firstFrame;
            }
            p.textStart = frame.textStart;
            if (!storeEntry(ctx, static_cast<uint32_t>(at), p)) return false;
        }
        at = p.next;
    }

    // Every link is in one chain at most and is rewritten after its last
    // read, so a block holding a rewritten link is never read for it again.
    BlockReader links(ctx->host, ctx->registry.linkStream);
    HeaderWrites writes(ctx);
    at = ctx->registry.pageEntryCount > 0 ? 0 : kNoOffset;
    for (uint32_t i = 0; i < ctx->registry.pageEntryCount && at != kNoOffset; ++i) {
        PageEntry p;
        if (!loadEntry(ctx, static_cast<uint32_t>(at), &p)) return false;
        if (p.inboundCount > 0 && p.textStart != kPageExternalDocument) {
            AnchorTable anchors(ctx);
            if (!loadAnchorTable(p, &anchors)) return false;
            int32_t linkAt = p.firstInbound;
            for (uint32_t n = 0; n < p.inboundCount && linkAt != kNoOffset; ++n) {
                LinkEntry link;
                const uint32_t l = static_cast<uint32_t>(linkAt);
                if (!links.read(l, &link)) return false;
                if (!resolveAgainst(&anchors, &link, &links, l)) return false;
                if (!writes.rewrite(l, link)) return false;
                linkAt = link.nextInbound;
            }
        }
        at = p.next;
    }
    return writes.finish();
}

}  // namespace norvo
