// Registration of links, anchors and pages, and the resolution of links to
// text positions. The tables of anchors and pages are sorted copies of hash
// and offset pairs; the records themselves stay in the working files.

#include "engine/html/link_registry.h"

#include <algorithm>
#include <cstring>

#include "engine/core/ascii.h"
#include "engine/core/host_io.h"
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
// read again.
class BlockReader {
public:
    BlockReader(const HostCallbacks* host, FileHandle file) : host_(host), file_(file) {}

    // The size bytes at offset, or null when they are not all in the file
    // or a host call fails. Valid until the next call.
    const uint8_t* at(uint32_t offset, uint32_t size) {
        if (size > sizeof block_) return nullptr;
        if (offset < start_ || offset - start_ + static_cast<uint64_t>(size) > fill_) {
            fill_ = 0;
            if (!seekTo(host_, file_, static_cast<int32_t>(offset))) return nullptr;
            const int32_t got = host_->read(host_->userData, file_, sizeof block_, block_);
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
    const HostCallbacks* host_;
    FileHandle file_;
    uint32_t start_ = 0;
    uint32_t fill_ = 0;
    uint8_t block_[8192];
};

// ---- Anchor tables ------------------------------------------------------------

struct AnchorSlot {
    uint32_t nameHash;
    uint32_t offset;
    uint32_t position;
};

bool slotBefore(const AnchorSlot& a, const AnchorSlot& b) {
    return a.nameHash != b.nameHash ? a.nameHash < b.nameHash : a.offset < b.offset;
}

// One page's anchors: the first kAnchorTableSize sorted by hash, the rest
// found from nextOffset on in stream order.
struct AnchorTable {
    const HostCallbacks* host = nullptr;
    AnchorSlot* entries = nullptr;  // host block, or null
    uint32_t count = 0;
    uint32_t pageStart = 0;
    uint32_t anchorCount = 0;
    uint32_t nextOffset = 0;

    explicit AnchorTable(const HostCallbacks* h) : host(h) {}
    ~AnchorTable() {
        if (entries != nullptr) host->free(host->userData, entries);
    }
    AnchorTable(const AnchorTable&) = delete;
    AnchorTable& operator=(const AnchorTable&) = delete;
};

// Loads the anchors of page. Without memory the table stays empty and every
// anchor is searched in stream order; a failed read fails.
bool loadAnchorTable(ParseContext* ctx, const PageEntry& page, AnchorTable* t) {
    t->pageStart = static_cast<uint32_t>(page.textStart);
    t->anchorCount = page.anchorCount;
    t->nextOffset = static_cast<uint32_t>(page.firstAnchor);
    const uint32_t count = std::min(page.anchorCount, kAnchorTableSize);
    if (count == 0) return true;
    t->entries = static_cast<AnchorSlot*>(ctx->host->alloc(ctx->host->userData, count * sizeof(AnchorSlot)));
    if (t->entries == nullptr) return true;

    BlockReader run(ctx->host, ctx->registry.pageStream);
    uint32_t offset = static_cast<uint32_t>(page.firstAnchor);
    for (uint32_t i = 0; i < count; ++i) {
        AnchorEntry a;
        if (!run.read(offset, &a)) return false;
        t->entries[i] = {a.nameHash, offset, a.position};
        offset += sizeof a + a.nameLength;
    }
    std::sort(t->entries, t->entries + count, slotBefore);
    t->count = count;
    t->nextOffset = offset;
    return true;
}

// The link's fragment, folded, read once when a name has to be compared.
struct Fragment {
    char text[kAddressCapacity];
    bool loaded = false;
};

// Whether the anchor at offset is named like the link's fragment; HostError
// when a read fails.
Probe anchorMatches(ParseContext* ctx, uint32_t offset, const AnchorEntry& a, const LinkEntry& link,
                    uint32_t linkOffset, Fragment* fragment) {
    if (a.nameHash != link.fragmentHash || a.nameLength != link.fragmentLength) return Probe::No;
    if (!fragment->loaded) {
        if (!readLinkFragment(ctx->host, ctx->registry.linkStream, linkOffset, link, fragment->text))
            return Probe::HostError;
        foldString(fragment->text);
        fragment->loaded = true;
    }
    char name[kAddressCapacity];
    if (!readAnchorName(ctx->host, ctx->registry.pageStream, offset, a, name)) return Probe::HostError;
    foldString(name);
    return std::strcmp(name, fragment->text) == 0 ? Probe::Yes : Probe::No;
}

void setTarget(LinkEntry* link, uint32_t position) {
    link->target = position;
    link->flags = static_cast<uint8_t>(link->flags | kLinkResolved);
}

// Sets link's target on the page whose anchors t holds: the anchor its
// fragment names, else the page's start. 0 when a read fails.
bool resolveAgainst(ParseContext* ctx, const AnchorTable& t, LinkEntry* link, uint32_t linkOffset) {
    Fragment fragment;
    if (link->fragmentLength > 0 && t.count > 0) {
        const AnchorSlot key = {link->fragmentHash, 0, 0};
        const AnchorSlot* first = std::lower_bound(t.entries, t.entries + t.count, key, slotBefore);
        const AnchorSlot* last = first;
        while (last < t.entries + t.count && last->nameHash == link->fragmentHash) ++last;
        if (last - first == 1 && t.count == t.anchorCount) {
            setTarget(link, first->position);
            return true;
        }
        for (const AnchorSlot* s = first; s < last; ++s) {
            AnchorEntry a;
            if (!readAnchorEntry(ctx->host, ctx->registry.pageStream, s->offset, &a)) return false;
            const Probe m = anchorMatches(ctx, s->offset, a, *link, linkOffset, &fragment);
            if (m == Probe::HostError) return false;
            if (m == Probe::Yes) {
                setTarget(link, a.position);
                return true;
            }
        }
    }
    if (link->fragmentLength > 0 && t.count < t.anchorCount) {
        BlockReader run(ctx->host, ctx->registry.pageStream);
        uint32_t offset = t.nextOffset;
        for (uint32_t i = t.count; i < t.anchorCount; ++i) {
            AnchorEntry a;
            if (!run.read(offset, &a)) return false;
            const Probe m = anchorMatches(ctx, offset, a, *link, linkOffset, &fragment);
            if (m == Probe::HostError) return false;
            if (m == Probe::Yes) {
                setTarget(link, a.position);
                return true;
            }
            offset += sizeof a + a.nameLength;
        }
    }
    setTarget(link, t.pageStart);
    return true;
}

// ---- Page tables --------------------------------------------------------------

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
    PageSlot entries[kPageTableSize];
};

namespace {

// Reads the PageEntry at offset with the first `length` bytes of its
// address (at most 2047) in one read: 1 when the header was read (*hasAddress
// tells whether the entry's address has exactly `length` bytes and they were
// read into address, folded), 0 when the read fails.
bool readPageFor(ParseContext* ctx, uint32_t offset, uint32_t length, PageEntry* p,
                 char address[kAddressCapacity], bool* hasAddress) {
    uint8_t buffer[sizeof(PageEntry) + kAddressCapacity];
    const uint32_t n = length < kAddressCapacity - 1 ? length : kAddressCapacity - 1;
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

// Inserts {hash, offset} at its sorted place; the table has room.
void insertPage(PageIndex* t, uint32_t hash, uint32_t offset) {
    const PageSlot slot = {hash, offset};
    PageSlot* at = std::upper_bound(t->entries, t->entries + t->count, slot, pageBefore);
    std::memmove(at + 1, at, static_cast<size_t>(t->entries + t->count - at) * sizeof(PageSlot));
    *at = slot;
    t->count += 1;
}

// Appends the link at linkOffset to the inbound chain of the page at
// pageOffset (whose entry is p), lowering the page's depth to depth when
// that is less. Of the chain's last link only nextInbound is rewritten.
bool attachLink(ParseContext* ctx, uint32_t pageOffset, PageEntry p, uint32_t linkOffset, uint32_t depth) {
    const int32_t link = static_cast<int32_t>(linkOffset);
    if (p.inboundCount == 0) {
        p.firstInbound = link;
    } else if (!rewriteRecord(ctx->host, ctx->registry.linkStream, static_cast<uint32_t>(p.lastInbound),
                              &link, sizeof link)) {
        return false;
    }
    if (depth < p.depth) p.depth = static_cast<uint16_t>(depth);
    p.inboundCount += 1;
    p.lastInbound = link;
    return rewritePageEntry(ctx->host, ctx->registry.pageStream, pageOffset, p);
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
    ctx->registry.pageIndex = t;
    return true;
}

void closePageIndex(ParseContext* ctx) {
    if (ctx->registry.pageIndex != nullptr) ctx->host->free(ctx->host->userData, ctx->registry.pageIndex);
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

bool addAnchor(ParseContext* ctx, uint32_t position, const char* name) {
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
    ctx->page.anchorRecord = static_cast<int32_t>(offset);
    ctx->page.anchorPos = static_cast<int32_t>(position);
    return true;
}

bool setAnchorPosition(ParseContext* ctx, uint32_t offset, uint32_t position) {
    if (ctx->registry.pageStream == nullptr) return false;
    AnchorEntry a;
    if (!readAnchorEntry(ctx->host, ctx->registry.pageStream, offset, &a)) return failed(ctx);
    a.position = position;
    return rewriteAnchorEntry(ctx->host, ctx->registry.pageStream, offset, a) ? true : failed(ctx);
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
    if (!readPageEntry(ctx->host, ctx->registry.pageStream, target, &from) ||
        !readPageEntry(ctx->host, ctx->registry.pageStream, alias, &to))
        return false;
    to.textStart = from.textStart;
    to.anchorCount = from.anchorCount;
    to.firstAnchor = from.firstAnchor;
    to.firstFrame = from.firstFrame;
    return rewritePageEntry(ctx->host, ctx->registry.pageStream, alias, to);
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
                if (!rewritePageEntry(ctx->host, ctx->registry.pageStream, static_cast<uint32_t>(found),
                                      page))
                    return failed(ctx);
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
        if (!readPageEntry(ctx->host, ctx->registry.pageStream, lastAt, &last)) return failed(ctx);
        last.next = static_cast<int32_t>(at);
        if (!rewritePageEntry(ctx->host, ctx->registry.pageStream, lastAt, last)) return failed(ctx);
    }
    if (external) ctx->registry.externalDocCount += 1;
    if (ctx->registry.pageIndex != nullptr && ctx->registry.pageIndex->count < kPageTableSize)
        insertPage(ctx->registry.pageIndex, p.addressHash, at);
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
    if (!readPageEntry(ctx->host, ctx->registry.pageStream, pageOffset, &p)) return failed(ctx);
    p.firstFrame = static_cast<int32_t>(framePage);
    return rewritePageEntry(ctx->host, ctx->registry.pageStream, pageOffset, p) ? true : failed(ctx);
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
    if (!readPageEntry(ctx->host, ctx->registry.pageStream, at, &p)) return false;
    p.anchorCount = ctx->registry.pageAnchorCount;
    p.firstAnchor = static_cast<int32_t>(ctx->registry.pageAnchorsStart);
    p.textStart = static_cast<int32_t>(ctx->registry.pageTextStart);
    if (!rewritePageEntry(ctx->host, ctx->registry.pageStream, at, p)) return false;
    ctx->registry.loadedPageCount += 1;
    return true;
}

bool resolveLocalLinks(ParseContext* ctx) {
    if (ctx->registry.pageLinkCount == 0) return true;
    if (ctx->registry.currentPage == kNoOffset) return false;
    PageEntry page;
    const uint32_t pageAt = static_cast<uint32_t>(ctx->registry.currentPage);
    if (!readPageEntry(ctx->host, ctx->registry.pageStream, pageAt, &page)) return false;
    AnchorTable anchors(ctx->host);
    if (!loadAnchorTable(ctx, page, &anchors)) return false;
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
            if (!resolveAgainst(ctx, anchors, &link, offset)) return false;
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
        if (!readPageEntry(ctx->host, ctx->registry.pageStream, static_cast<uint32_t>(at), &p)) return false;
        if (p.firstFrame != kNoOffset) {
            PageEntry frame = {};
            int32_t next = p.firstFrame;
            for (int reads = 0; reads < 256 && next != kNoOffset; ++reads) {
                if (!readPageEntry(ctx->host, ctx->registry.pageStream, static_cast<uint32_t>(next), &frame))
                    return false;
                next = frame.firstFrame;
            }
            p.textStart = frame.textStart;
            if (!rewritePageEntry(ctx->host, ctx->registry.pageStream, static_cast<uint32_t>(at), p))
                return false;
        }
        at = p.next;
    }

    at = ctx->registry.pageEntryCount > 0 ? 0 : kNoOffset;
    for (uint32_t i = 0; i < ctx->registry.pageEntryCount && at != kNoOffset; ++i) {
        PageEntry p;
        if (!readPageEntry(ctx->host, ctx->registry.pageStream, static_cast<uint32_t>(at), &p)) return false;
        if (p.inboundCount > 0 && p.textStart != kPageExternalDocument) {
            AnchorTable anchors(ctx->host);
            if (!loadAnchorTable(ctx, p, &anchors)) return false;
            int32_t linkAt = p.firstInbound;
            for (uint32_t n = 0; n < p.inboundCount && linkAt != kNoOffset; ++n) {
                LinkEntry link;
                const uint32_t l = static_cast<uint32_t>(linkAt);
                if (!readLinkEntry(ctx->host, ctx->registry.linkStream, l, &link)) return false;
                if (!resolveAgainst(ctx, anchors, &link, l)) return false;
                if (!rewriteLinkEntry(ctx->host, ctx->registry.linkStream, l, link)) return false;
                linkAt = link.nextInbound;
            }
        }
        at = p.next;
    }
    return true;
}

}  // namespace norvo
