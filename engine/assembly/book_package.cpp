/*
 * Turns the XML documents that describe a book into flat host blocks, where strings are pool
 * offsets or back-to-back runs. Block sizes come from the document's byte count before the scan,
 * so nothing has to grow. The package reader first gathers items and itemrefs as written, then
 * sorts the manifest by id and resolves references by binary search, so a reference may come
 * before the item it names. The navigation reader gathers link text until an entry is complete,
 * then appends address and label together. Results point into these blocks and last until the
 * matching release call.
 */
#include "engine/assembly/book_package.h"

#include <algorithm>
#include <cstring>

#include "engine/assembly/book_xml.h"

namespace norvo {

namespace {

// A tag of the smallest kind counted ("<item id='a' href='b'/>" is at
// least this long): the manifest and spine hold no more entries than the
// document holds such lengths.
constexpr uint32_t kSmallestEntry = 12;

// The match is exact, case and parameters included, so "text/html; charset=utf-8" is Other.
ItemType typeOf(const char* mediaType) {
    if (mediaType == nullptr) return ItemType::Other;
    static const struct {
        const char* mediaType;
        ItemType type;
    } kTypes[] = {
        {"application/xhtml+xml", ItemType::Page},
        {"text/html", ItemType::Page},
        {"image/jpeg", ItemType::Image},
        {"image/png", ItemType::Image},
        {"image/gif", ItemType::Image},
        {"image/bmp", ItemType::Image},
        {"image/svg+xml", ItemType::Svg},
        {"application/x-dtbncx+xml", ItemType::Ncx},
    };
    for (const auto& t : kTypes)
        if (std::strcmp(mediaType, t.mediaType) == 0) return t.type;
    return ItemType::Other;
}

// Appends a NUL-terminated string to a pool of known sufficient capacity.
uint32_t keep(char* pool, uint32_t* used, const char* s) {
    const uint32_t at = *used, n = static_cast<uint32_t>(std::strlen(s));
    // The NUL is copied too: with used at 1, keeping "ab" returns 1 and leaves used at 4.
    std::memcpy(pool + at, s, n + 1);
    *used += n + 1;
    return at;
}

void* take(const HostCallbacks* host, uint64_t size) {
    // The bound keeps the size plus one within 32 bits. The extra byte means the host is not asked
    // for an empty block.
    if (size > 0xFFFFFFF0u) return nullptr;
    return host->alloc(host->userData, static_cast<uint32_t>(size) + 1);
}

}  // namespace

// out is written only when a usable rootfile is found, and capacity must be at least 1.
bool readContainer(const uint8_t* xml, uint32_t size, char* out, uint32_t capacity) {
    static const char kPackageType[] = "application/oebps-package+xml";
    XmlScanner x;
    startXml(&x, xml, size);
    bool found = false;
    while (nextXml(&x) != XmlToken::Done) {
        if (x.token != XmlToken::Start || !isTag(&x, "rootfile")) continue;
        const char* path = xmlAttribute(&x, "full-path");
        if (path == nullptr || path[0] == 0) continue;
        const char* type = xmlAttribute(&x, "media-type");
        const bool preferred = type != nullptr && std::strcmp(type, kPackageType) == 0;
        // Once a path is held, only a rootfile of the package type may replace it, and that one
        // ends the scan.
        if (found && !preferred) continue;
        uint32_t n = static_cast<uint32_t>(std::strlen(path));
        // The last byte is kept for the NUL: a path of 10 bytes with a capacity of 8 is cut to 7.
        if (n >= capacity) n = capacity - 1;
        std::memcpy(out, path, n);
        out[n] = 0;
        found = true;
        if (preferred) return true;
    }
    return found;
}

bool readPackage(const HostCallbacks* host, const uint8_t* xml, uint32_t size, BookPackage* p) {
    std::memset(p, 0, sizeof *p);
    // Set apart from the zeroing because 0 is a valid manifest index.
    p->ncx = p->nav = -1;
    const uint32_t capacity = size / kSmallestEntry + 1;
    ManifestItem* items = static_cast<ManifestItem*>(take(host, uint64_t{capacity} * sizeof(ManifestItem)));
    uint32_t* spine = static_cast<uint32_t*>(take(host, uint64_t{capacity} * sizeof(uint32_t)));
    uint32_t* byId = static_cast<uint32_t*>(take(host, uint64_t{capacity} * sizeof(uint32_t)));
    // Decoded values are never longer than their source.
    char* strings = static_cast<char*>(take(host, uint64_t{size} + 2));
    // The blocks are recorded before the null check, so that releasePackage frees those obtained
    // when another one failed.
    p->blocks[0] = items;
    p->blocks[1] = spine;
    p->blocks[2] = strings;
    p->blocks[3] = byId;
    if (items == nullptr || spine == nullptr || strings == nullptr || byId == nullptr) {
        releasePackage(host, p);
        return false;
    }
    uint32_t used = 0;
    strings[used++] = 0;  // offset 0: the empty string

    // The itemrefs are kept by idref first and found in the manifest after.
    uint32_t* idrefs = byId;
    char tocId[kXmlAttributePool] = {};
    XmlScanner x;
    startXml(&x, xml, size);
    bool inTitle = false, haveTitle = false;
    TextCollector title;
    startText(&title, p->title, sizeof p->title);
    uint32_t refCount = 0;
    while (nextXml(&x) != XmlToken::Done) {
        if (x.token == XmlToken::Text) {
            if (inTitle) appendText(&title, &x);
            continue;
        }
        if (x.token == XmlToken::End) {
            if (inTitle && isTag(&x, "title")) {
                inTitle = false;
                haveTitle = true;
                finishText(&title);
            }
            continue;
        }
        if (isTag(&x, "title")) {
            // Only the first title is collected. A self-closing one has no end tag to stop the
            // collecting, so it is passed over and a later title can still count.
            inTitle = !haveTitle && !x.selfClosing;
        } else if (isTag(&x, "item") && p->itemCount < capacity) {
            const char* id = xmlAttribute(&x, "id");
            const char* href = xmlAttribute(&x, "href");
            // An item without an id or an address takes no slot, so manifest indices count only
            // the usable items.
            if (id == nullptr || href == nullptr || href[0] == 0) continue;
            ManifestItem& item = items[p->itemCount++];
            item.id = keep(strings, &used, id);
            item.href = keep(strings, &used, href);
            item.type = typeOf(xmlAttribute(&x, "media-type"));
            const char* properties = xmlAttribute(&x, "properties");
            item.isNav = properties != nullptr && hasWord(properties, "nav");
        } else if (isTag(&x, "spine")) {
            const char* toc = xmlAttribute(&x, "toc");
            // The value must be copied because the scanner reuses its pool at the next tag; tocId
            // is as large as that pool. The lookup waits until the whole manifest is known.
            if (toc != nullptr) std::strcpy(tocId, toc);
        } else if (isTag(&x, "itemref") && refCount < capacity) {
            const char* idref = xmlAttribute(&x, "idref");
            if (idref != nullptr) idrefs[refCount++] = keep(strings, &used, idref);
        }
    }
    if (inTitle) finishText(&title);

    // The manifest by id, then every itemref found in it.
    for (uint32_t i = 0; i < refCount; ++i) spine[i] = idrefs[i];
    // byId and idrefs are the same block: the idref offsets had to move to spine before the
    // indices overwrite them here.
    for (uint32_t i = 0; i < p->itemCount; ++i) byId[i] = i;
    // The sort is stable so that items sharing an id stay in manifest order, which makes the
    // lookup return the first of them.
    std::stable_sort(byId, byId + p->itemCount, [items, strings](uint32_t a, uint32_t b) {
        return std::strcmp(strings + items[a].id, strings + items[b].id) < 0;
    });
    // Finds the first id not less than the wanted one, then tests it for equality. With sorted ids
    // a, c, e and "c" wanted, high drops to 1, low rises to 1, and entry 1 matches.
    auto lookup = [&](const char* id) -> int32_t {
        uint32_t low = 0, high = p->itemCount;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (std::strcmp(strings + items[byId[middle]].id, id) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        if (low < p->itemCount && std::strcmp(strings + items[byId[low]].id, id) == 0)
            return static_cast<int32_t>(byId[low]);
        return -1;
    };
    uint32_t kept = 0;
    for (uint32_t i = 0; i < refCount; ++i) {
        const int32_t item = lookup(strings + spine[i]);
        // spine changes here from string offsets to manifest indices, in place. kept never passes
        // i, so no unread offset is overwritten. If the second of three itemrefs is unknown, the
        // third lands in spine[1] and the count is 2.
        if (item >= 0) spine[kept++] = static_cast<uint32_t>(item);
    }
    p->spineCount = kept;
    // An item named by the spine is taken whatever its media type. An unknown id gives -1, which
    // lets the loop below fall back to the first NCX item.
    if (tocId[0] != 0) p->ncx = lookup(tocId);
    for (uint32_t i = 0; i < p->itemCount; ++i) {
        if (p->ncx < 0 && items[i].type == ItemType::Ncx) p->ncx = static_cast<int32_t>(i);
        if (p->nav < 0 && items[i].isNav) p->nav = static_cast<int32_t>(i);
    }
    p->items = items;
    p->spine = spine;
    p->strings = strings;
    return true;
}

void releasePackage(const HostCallbacks* host, BookPackage* p) {
    for (void*& b : p->blocks) {
        if (b != nullptr) host->free(host->userData, b);
        // Clearing each pointer makes a second release harmless.
        b = nullptr;
    }
    p->items = nullptr;
    p->spine = nullptr;
    p->strings = nullptr;
    p->itemCount = p->spineCount = 0;
}

bool readNavigation(const HostCallbacks* host, const uint8_t* xml, uint32_t size, bool isNcx,
                    TableOfContents* out) {
    out->count = 0;
    out->entries = nullptr;
    // An href is no longer than its source; a label at most kBookmarkNameCapacity.
    const uint64_t capacity = uint64_t{size} + (uint64_t{size} / 4 + 1) * kBookmarkNameCapacity;
    // A document of 400 bytes asks for 400 + 101 * 256 = 26256 bytes.
    char* pool = static_cast<char*>(take(host, capacity));
    out->block = pool;
    if (pool == nullptr) return false;
    uint32_t used = 0;

    char label[kBookmarkNameCapacity];
    char href[kXmlAttributePool];
    TextCollector text;
    startText(&text, label, sizeof label);
    bool collecting = false, haveHref = false;
    // The nav document: inside the chosen nav, each link. The NCX: inside
    // each navPoint, the text of its navLabel, then its content.
    int navDepth = 0, chosenNavs = 0;
    bool markedToc = false;
    XmlScanner x;
    startXml(&x, xml, size);
    if (!isNcx) {
        // Is any nav marked as the table of contents?
        while (nextXml(&x) != XmlToken::Done)
            if (x.token == XmlToken::Start && isTag(&x, "nav")) {
                const char* type = xmlAttribute(&x, "type");
                if (type != nullptr && hasWord(type, "toc")) markedToc = true;
            }
        // The marking can stand on a later nav, so the choice needs a full pass before the entries
        // are read from the start again.
        startXml(&x, xml, size);
    }
    auto emit = [&]() {
        finishText(&text);
        // strcpy returns its destination, so the length is measured on the copy. The address "a"
        // with the label "B" adds 4 bytes, both NULs included.
        used += static_cast<uint32_t>(std::strlen(std::strcpy(pool + used, href))) + 1;
        used += static_cast<uint32_t>(std::strlen(std::strcpy(pool + used, label))) + 1;
        out->count += 1;
    };
    while (nextXml(&x) != XmlToken::Done) {
        if (x.token == XmlToken::Text) {
            if (collecting) appendText(&text, &x);
            continue;
        }
        const bool start = x.token == XmlToken::Start;
        if (isNcx) {
            if (start && isTag(&x, "navPoint")) {
                // Drops text gathered before this point, such as that of a document title, so that
                // it does not run into the label.
                startText(&text, label, sizeof label);
            } else if (isTag(&x, "text")) {
                collecting = start && !x.selfClosing;
            } else if (start && isTag(&x, "content")) {
                const char* src = xmlAttribute(&x, "src");
                if (src == nullptr || src[0] == 0 || std::strlen(src) >= size) continue;
                std::strcpy(href, src);
                emit();
                // Restarted so that the next entry does not begin with this one's label.
                startText(&text, label, sizeof label);
            }
            continue;
        }
        if (isTag(&x, "nav")) {
            if (start && !x.selfClosing) {
                const char* type = xmlAttribute(&x, "type");
                // Inside a chosen nav every nested nav counts as chosen, so its end tag lowers the
                // depth without closing the outer one. Outside, each marked nav is read, or only
                // the first when none is marked.
                const bool chosen =
                    navDepth > 0 || (markedToc ? type != nullptr && hasWord(type, "toc") : chosenNavs == 0);
                if (chosen) {
                    if (navDepth == 0) ++chosenNavs;
                    ++navDepth;
                }
            } else if (!start && navDepth > 0) {
                --navDepth;
            }
            continue;
        }
        if (navDepth == 0 || !isTag(&x, "a")) continue;
        if (start) {
            const char* h = xmlAttribute(&x, "href");
            haveHref = h != nullptr && h[0] != 0 && std::strlen(h) < size;
            // A link without an address produces no entry, and its text is not collected.
            if (!haveHref) continue;
            std::strcpy(href, h);
            startText(&text, label, sizeof label);
            collecting = !x.selfClosing;
            // No end tag will follow a self-closing link, so its entry is written at once with an
            // empty label.
            if (x.selfClosing) emit();
        } else if (collecting) {
            collecting = false;
            if (haveHref) emit();
        }
    }
    out->entries = pool;
    return true;
}

void releaseContents(const HostCallbacks* host, TableOfContents* contents) {
    if (contents->block != nullptr) host->free(host->userData, contents->block);
    contents->block = nullptr;
    contents->entries = nullptr;
    contents->count = 0;
}

}  // namespace norvo
