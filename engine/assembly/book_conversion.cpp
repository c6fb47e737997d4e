#include "engine/assembly/book_conversion.h"

#include <cstring>
#include <initializer_list>

#include "engine/archive/zip_archive.h"
#include "engine/assembly/book_package.h"
#include "engine/assembly/book_pages.h"
#include "engine/assembly/book_xml.h"
#include "engine/assembly/html_conversion.h"
#include "engine/container/source_detection.h"
#include "engine/html/paths.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxDescriptionSize = 16u << 20;  // container, package, contents, encryption
constexpr uint32_t kMaxName = kAddressCapacity - 1;

const char kContainerName[] = "META-INF/container.xml";
const char kEncryptionName[] = "META-INF/encryption.xml";

// The book while it converts: its archive and where its pages live.
struct Book {
    const HostCallbacks* host;
    ZipArchive archive;
    char root[kAddressCapacity];
    uint32_t rootLength;
    bool backslashes;  // a drive or UNC root: the page addresses use "\"
    uint32_t svgCount;
    uint32_t extractedCount;
};

// The archive, closed on every way out.
class OpenArchive {
public:
    explicit OpenArchive(Book* book) : book_(book) {}
    ~OpenArchive() {
        if (open_) closeArchive(&book_->archive);
    }
    OpenArchive(const OpenArchive&) = delete;
    OpenArchive& operator=(const OpenArchive&) = delete;
    ArchiveStatus open(FileHandle source) {
        const ArchiveStatus s = openArchive(book_->host, source, &book_->archive);
        open_ = s == ArchiveStatus::Opened;
        return s;
    }

private:
    Book* book_;
    bool open_ = false;
};

const char* reasonOf(EntryStatus s) {
    switch (s) {
        case EntryStatus::Encrypted:
            return "encrypted entry left out";
        case EntryStatus::Unsupported:
            return "compressed by a method other than deflate; left out";
        case EntryStatus::TooLarge:
            return "larger than 256 MB, or beyond 1 GB read from the book in all; left out";
        case EntryStatus::Bomb:
            return "claims to expand more than 1000 times; left out";
        case EntryStatus::Damaged:
            return "damaged entry left out";
        case EntryStatus::HostError:
            return "could not be extracted (no memory or temporary space); left out";
        case EntryStatus::Extracted:
            break;
    }
    return "left out";
}

int32_t entryNamed(const Book& book, const char* name) {
    return findEntry(&book.archive, name, static_cast<uint32_t>(std::strlen(name)));
}

// Reads an entry that describes the book into a host block (the caller
// frees it). Null when it is missing (*missing set) or cannot be read,
// which is told to the user unless a host call failed (*hostError set).
uint8_t* readDescription(Book* book, const char* name, uint32_t* size, bool* missing, bool* hostError) {
    *missing = false;
    const int32_t index = entryNamed(*book, name);
    if (index < 0) {
        *missing = true;
        return nullptr;
    }
    uint8_t* block = nullptr;
    const EntryStatus s =
        extractToMemory(&book->archive, static_cast<uint32_t>(index), kMaxDescriptionSize, &block, size);
    if (s == EntryStatus::HostError) *hostError = true;
    if (s != EntryStatus::Extracted) {
        if (s != EntryStatus::HostError) tellUser(book->host, name, reasonOf(s));
        return nullptr;
    }
    return block;
}

// Owns a host block.
class Block {
public:
    Block(const HostCallbacks* host, void* p) : host_(host), p_(p) {}
    ~Block() {
        if (p_ != nullptr) host_->free(host_->userData, p_);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    uint8_t* bytes() const { return static_cast<uint8_t*>(p_); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    const HostCallbacks* host_;
    void* p_;
};

bool hasExtension(const char* name, const char* extension) {
    char ext[8];
    fileExtension(name, ext, sizeof ext, 1);
    return std::strcmp(ext, extension) == 0;
}

// The entry's name of a page address of the book, into name; false when
// the address lies outside the book.
bool entryNameOf(const Book& book, const char* address, char name[kAddressCapacity]) {
    for (uint32_t i = 0; i < book.rootLength; ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(address[i]) != fold(book.root[i])) return false;
    }
    uint32_t n = 0;
    for (const char* p = address + book.rootLength; *p != 0 && n < kMaxName; ++p)
        name[n++] = book.backslashes && *p == '\\' ? '/' : *p;
    name[n] = 0;
    return n > 0;
}

// The index of the entry at a page address of the book, or -1. Web roots
// keep percent escapes in addresses; the names have none.
int32_t entryAt(const Book& book, const char* address) {
    char name[kAddressCapacity];
    if (!entryNameOf(book, address, name)) return -1;
    int32_t index = entryNamed(book, name);
    if (index >= 0 || std::strchr(name, '%') == nullptr) return index;
    char decoded[kAddressCapacity];
    uint32_t n = 0;
    auto hex = [](char c) {
        return c >= '0' && c <= '9'                     ? c - '0'
               : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                        : -1;
    };
    for (const char* p = name; *p != 0; ++p) {
        if (*p == '%' && hex(p[1]) >= 0 && hex(p[2]) >= 0) {
            decoded[n++] = static_cast<char>(hex(p[1]) * 16 + hex(p[2]));
            p += 2;
        } else {
            decoded[n++] = *p;
        }
    }
    decoded[n] = 0;
    return entryNamed(book, decoded);
}

// The job's openEntry: the entry at address extracted into a temporary
// file; null for an address outside the book, a
// missing entry, an SVG image (left out, counted) or one that cannot be
// extracted (told).
FileHandle openBookEntry(void* entries, const char* address) {
    Book* book = static_cast<Book*>(entries);
    const HostCallbacks* host = book->host;
    const int32_t index = entryAt(*book, address);
    if (index < 0) return nullptr;
    if (hasExtension(address, "svg") || hasExtension(address, "svgz")) {
        book->svgCount += 1;
        return nullptr;
    }
    FileHandle t = host->openTemp(host->userData);
    if (t == nullptr) {
        tellUser(host, address, reasonOf(EntryStatus::HostError));
        return nullptr;
    }
    // The position is left at the end: the page loader and the image
    // readers seek before they read.
    const EntryStatus s = extractToFile(&book->archive, static_cast<uint32_t>(index), t);
    if (s != EntryStatus::Extracted) {
        host->close(host->userData, t);
        tellUser(host, address, reasonOf(s));
        return nullptr;
    }
    book->extractedCount += 1;
    return t;
}

// Whether META-INF/encryption.xml encrypts more than fonts: Yes when it
// does, No when it does not or is absent, HostError when it cannot be
// read for want of memory.
Probe isProtected(Book* book) {
    static const char* const kFontObfuscation[] = {
        "http://www.idpf.org/2008/embedding",
        "http://ns.adobe.com/pdf/enc#RC",
    };
    uint32_t size = 0;
    bool missing = false, hostError = false;
    Block xml(book->host, readDescription(book, kEncryptionName, &size, &missing, &hostError));
    if (hostError) return Probe::HostError;
    if (!xml) return missing ? Probe::No : Probe::Yes;
    XmlScanner x;
    startXml(&x, xml.bytes(), size);
    while (nextXml(&x) != XmlToken::Done) {
        if (x.token != XmlToken::Start || !isTag(&x, "EncryptionMethod")) continue;
        const char* algorithm = xmlAttribute(&x, "Algorithm");
        bool font = false;
        for (const char* f : kFontObfuscation)
            font = font || (algorithm != nullptr && std::strcmp(algorithm, f) == 0);
        if (!font) return Probe::Yes;
    }
    return Probe::No;
}

// The book's root address: the source's address and a separator. A
// source name that takes no relative references gets a root of its own.
bool makeRoot(Book* book, const char* sourceName) {
    const PathKind kind = classifyPath(sourceName);
    const bool usable = kind == DrivePath || kind == UncPath || kind == RootRelativePath ||
                        kind == WebAddress || kind == FileUrl;
    const uint32_t n = static_cast<uint32_t>(std::strlen(sourceName));
    if (n + 3 > kAddressCapacity / 2) return false;
    char* r = book->root;
    uint32_t at = 0;
    if (!usable) r[at++] = '/';
    std::memcpy(r + at, sourceName, n);
    r[at + n] = 0;
    normalizePath(r);
    const PathKind final = classifyPath(r);
    book->backslashes = final == DrivePath || final == UncPath;
    at = static_cast<uint32_t>(std::strlen(r));
    r[at++] = book->backslashes ? '\\' : '/';
    r[at] = 0;
    book->rootLength = at;
    return true;
}

// The page address of href written in the book's entry `from` (an entry
// name, or empty for the root): resolved, normalized and without its
// fragment, which goes to fragment when wanted. False when it does not
// resolve.
bool addressOf(const Book& book, const char* from, const char* href, char out[kAddressCapacity],
               char* fragment) {
    char at[kAddressCapacity], base[kAddressCapacity], resolved[kAddressCapacity];
    const uint32_t n = static_cast<uint32_t>(std::strlen(from));
    if (book.rootLength + n >= kAddressCapacity) return false;
    std::memcpy(at, book.root, book.rootLength);
    std::memcpy(at + book.rootLength, from, n + 1);
    directoryOf(at, base);
    if (resolveReference(base, href, resolved) == nullptr) return false;
    normalizePath(resolved);
    char ownFragment[kAddressCapacity];
    if (!splitFragment(resolved, out, fragment != nullptr ? fragment : ownFragment)) return false;
    return out[0] != 0;
}

// A growing list of NUL-terminated strings in one host block, measured
// first and then filled, so that it takes exactly what it holds.
struct StringList {
    uint32_t size;
    uint32_t count;
    char* bytes;
};

void addString(StringList* list, const char* s) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(s)) + 1;
    if (list->bytes != nullptr) std::memcpy(list->bytes + list->size, s, n);
    list->size += n;
}

// Where the spine comes from: the package, or the archive itself.
struct SpineSource {
    const BookPackage* package;  // null: every page entry in archive order
    const char* packagePath;
};

// Lists the spine's addresses (or, with lists->bytes null, measures them),
// telling each item the archive lacks when tell is set.
void listSpine(const Book& book, const SpineSource& from, StringList* spine, bool tell) {
    char address[kAddressCapacity];
    if (from.package != nullptr) {
        const BookPackage& p = *from.package;
        for (uint32_t i = 0; i < p.spineCount; ++i) {
            const ManifestItem& item = p.items[p.spine[i]];
            if (!addressOf(book, from.packagePath, p.strings + item.href, address, nullptr)) continue;
            if (tell && entryAt(book, address) < 0) tellUser(book.host, address, "missing from the book");
            addString(spine, address);
            spine->count += 1;
        }
        return;
    }
    for (uint32_t i = 0; i < book.archive.count; ++i) {
        const ZipEntry& e = book.archive.entries[i];
        if (e.unsafe || e.nameLength >= kMaxName) continue;
        char name[kAddressCapacity];
        std::memcpy(name, book.archive.names + e.nameOffset, e.nameLength);
        name[e.nameLength] = 0;
        if (!hasExtension(name, "xhtml") && !hasExtension(name, "html") && !hasExtension(name, "htm"))
            continue;
        std::memcpy(address, book.root, book.rootLength);
        std::memcpy(address + book.rootLength, name, e.nameLength + 1);
        normalizePath(address);
        addString(spine, address);
        spine->count += 1;
    }
}

// Lists the table of contents: per entry its address and fragment in
// targets, its name in names.
void listContents(const Book& book, const TableOfContents& toc, const char* tocPath, StringList* targets,
                  StringList* names) {
    const char* e = toc.entries;
    for (uint32_t i = 0; i < toc.count; ++i) {
        const char* label = e + std::strlen(e) + 1;
        char address[kAddressCapacity], fragment[kAddressCapacity];
        if (addressOf(book, tocPath, e, address, fragment)) {
            addString(targets, address);
            addString(targets, fragment);
            addString(names, label);
            targets->count += 1;
            names->count += 1;
        }
        e = label + std::strlen(label) + 1;
    }
}

// Measures a list, takes its block, then fills it. False without a block.
template <class Fill>
bool buildList(const HostCallbacks* host, StringList* list, Fill fill) {
    *list = StringList{0, 0, nullptr};
    fill(list);
    const uint32_t size = list->size;
    list->bytes = static_cast<char*>(host->alloc(host->userData, size + 1));
    if (list->bytes == nullptr) return false;
    list->size = list->count = 0;
    fill(list);
    list->bytes[size] = 0;
    return true;
}

// The package document's path: the container's, else the first .opf in the
// archive (the container missing or damaged is told). False for none, or
// when a host call failed (*hostError).
bool findPackage(Book* book, char path[kAddressCapacity], bool tell, bool* hostError) {
    uint32_t size = 0;
    bool missing = false;
    Block xml(book->host, readDescription(book, kContainerName, &size, &missing, hostError));
    if (*hostError) return false;
    if (xml && readContainer(xml.bytes(), size, path, kAddressCapacity)) return true;
    if (tell)
        tellUser(book->host, kContainerName, xml ? "names no package document" : "missing from the book");
    for (uint32_t i = 0; i < book->archive.count; ++i) {
        const ZipEntry& e = book->archive.entries[i];
        if (e.unsafe || e.nameLength >= kMaxName) continue;
        std::memcpy(path, book->archive.names + e.nameOffset, e.nameLength);
        path[e.nameLength] = 0;
        if (hasExtension(path, "opf")) return true;
    }
    path[0] = 0;
    return false;
}

// Reads the package document at path. False when it is missing or cannot
// be read (told when tell is set), or for want of a block (*hostError).
bool loadPackage(Book* book, const char* path, BookPackage* package, bool tell, bool* hostError) {
    *hostError = false;
    if (path[0] == 0) return false;
    uint32_t size = 0;
    bool missing = false;
    Block xml(book->host, readDescription(book, path, &size, &missing, hostError));
    if (!xml) {
        if (missing && tell) tellUser(book->host, path, "missing from the book");
        return false;
    }
    if (!readPackage(book->host, xml.bytes(), size, package)) {
        *hostError = true;
        return false;
    }
    return true;
}

// The table of contents: the navigation document's, else the NCX's.
// False for want of a block.
bool loadContents(Book* book, const BookPackage& p, const char* packagePath, TableOfContents* toc,
                  char tocPath[kAddressCapacity]) {
    toc->count = 0;
    toc->entries = nullptr;
    toc->block = nullptr;
    for (int pass = 0; pass < 2 && toc->count == 0; ++pass) {
        const int32_t item = pass == 0 ? p.nav : p.ncx;
        if (item < 0) continue;
        char address[kAddressCapacity];
        if (!addressOf(*book, packagePath, p.strings + p.items[item].href, address, nullptr) ||
            !entryNameOf(*book, address, tocPath))
            continue;
        uint32_t size = 0;
        bool missing = false, hostError = false;
        Block xml(book->host, readDescription(book, tocPath, &size, &missing, &hostError));
        if (hostError) return false;
        if (!xml) {
            if (missing) tellUser(book->host, tocPath, "missing from the book");
            continue;
        }
        releaseContents(book->host, toc);
        if (!readNavigation(book->host, xml.bytes(), size, pass == 1, toc)) return false;
    }
    return true;
}

// Owns the lists and package of one conversion.
struct BookParts {
    const HostCallbacks* host;
    BookPackage package{};
    TableOfContents toc{};
    StringList spine{}, targets{}, names{};
    explicit BookParts(const HostCallbacks* h) : host(h) {}
    ~BookParts() {
        releasePackage(host, &package);
        releaseContents(host, &toc);
        for (StringList* l : {&spine, &targets, &names})
            if (l->bytes != nullptr) host->free(host->userData, l->bytes);
    }
    BookParts(const BookParts&) = delete;
    BookParts& operator=(const BookParts&) = delete;
};

}  // namespace

StepResult convertBook(InputJob* job, const char* sourceName, BookEnd* end) {
    *end = BookEnd::Converted;
    const HostCallbacks* host = job->host;
    Book book{};
    book.host = host;
    OpenArchive archive(&book);
    switch (archive.open(job->source)) {
        case ArchiveStatus::Opened:
            break;
        case ArchiveStatus::Damaged:
            tellUser(host, sourceName, "damaged archive: its directory cannot be read");
            *end = BookEnd::Unreadable;
            return StepResult::Failed;
        case ArchiveStatus::TooManyEntries:
            tellUser(host, sourceName, "more than 65,535 entries; not converted");
            *end = BookEnd::Refused;
            return StepResult::Failed;
        case ArchiveStatus::HostError:
            return StepResult::Failed;
    }
    for (uint32_t i = 0; i < book.archive.count; ++i)
        if ((book.archive.entries[i].flags & 0x0041) != 0 || book.archive.entries[i].method == 99) {
            tellUser(host, sourceName, "encrypted book (DRM or a password); not converted");
            *end = BookEnd::Refused;
            return StepResult::Failed;
        }
    const Probe protectedBook = isProtected(&book);
    if (protectedBook == Probe::HostError) return StepResult::Failed;
    if (protectedBook == Probe::Yes) {
        tellUser(host, sourceName, "DRM-protected book (META-INF/encryption.xml); not converted");
        *end = BookEnd::Refused;
        return StepResult::Failed;
    }
    if (book.archive.unsafeCount != 0) tellUser(host, sourceName, "entries with unsafe names left out");
    if (!makeRoot(&book, sourceName)) return StepResult::Failed;

    BookParts parts(host);
    char packagePath[kAddressCapacity];
    bool hostError = false;
    const bool havePath = findPackage(&book, packagePath, true, &hostError);
    const bool havePackage =
        !hostError && havePath && loadPackage(&book, packagePath, &parts.package, true, &hostError);
    if (hostError) return StepResult::Failed;
    if (!havePackage) packagePath[0] = 0;
    const SpineSource from{havePackage ? &parts.package : nullptr, packagePath};
    if (!buildList(host, &parts.spine, [&](StringList* l) { listSpine(book, from, l, l->bytes != nullptr); }))
        return StepResult::Failed;
    if (parts.spine.count == 0) {
        tellUser(host, sourceName, "no page of the book can be read");
        *end = BookEnd::Unreadable;
        return StepResult::Failed;
    }
    char tocPath[kAddressCapacity] = "";
    if (havePackage && !loadContents(&book, parts.package, packagePath, &parts.toc, tocPath))
        return StepResult::Failed;
    if (!buildList(host, &parts.targets,
                   [&](StringList* l) { listContents(book, parts.toc, tocPath, l, &parts.names); }) ||
        !buildList(host, &parts.names, [&](StringList* l) {
            StringList ignored{0, 0, nullptr};
            listContents(book, parts.toc, tocPath, &ignored, l);
        }))
        return StepResult::Failed;

    BookPages pages{book.root, parts.spine.bytes, parts.spine.count, parts.targets.bytes,
                    parts.targets.count};
    job->openEntry = openBookEntry;
    job->entries = &book;
    job->openedPage = nullptr;
    job->bookmarkNames = parts.names.bytes;
    const StepResult result = convertHtml(job, book.root, &pages);
    job->openEntry = nullptr;
    job->entries = nullptr;
    job->bookmarkNames = nullptr;
    job->openedPage = nullptr;

    if (book.svgCount != 0) {
        char reason[64] = "SVG images left out: ";
        uint32_t n = static_cast<uint32_t>(std::strlen(reason));
        char digits[12];
        uint32_t d = 0;
        for (uint32_t v = book.svgCount; v != 0; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
        while (d > 0) reason[n++] = digits[--d];
        reason[n] = 0;
        tellUser(host, sourceName, reason);
    }
    if (result == StepResult::Done && book.extractedCount == 0) {
        tellUser(host, sourceName, "no page of the book can be read");
        *end = BookEnd::Unreadable;
        return StepResult::Failed;
    }
    return result;
}

bool readBookTitle(const HostCallbacks* host, FileHandle source, char* out, int lastIndex) {
    if (out != nullptr && lastIndex >= 0) out[0] = 0;
    if (out == nullptr || lastIndex < 0 || isBookSource(host, source) != Probe::Yes) return false;
    Book book{};
    book.host = host;
    OpenArchive archive(&book);
    if (archive.open(source) != ArchiveStatus::Opened) return false;
    char path[kAddressCapacity];
    BookPackage package{};
    bool hostError = false;
    if (!findPackage(&book, path, false, &hostError) ||
        !loadPackage(&book, path, &package, false, &hostError))
        return false;
    uint32_t n = 0;
    while (n <= static_cast<uint32_t>(lastIndex) && package.title[n] != 0) {
        out[n] = package.title[n];
        ++n;
    }
    out[n] = 0;
    releasePackage(host, &package);
    return n > 0;
}

}  // namespace norvo
