// The page loop and the image pass of an HTML conversion.

#include "engine/assembly/page_loader.h"

#include <cstddef>
#include <cstring>

#include "engine/assembly/book_pages.h"
#include "engine/assembly/memory_host.h"
#include "engine/assembly/page_image.h"
#include "engine/container/declared_type.h"
#include "engine/container/source_detection.h"
#include "engine/core/ascii.h"
#include "engine/core/host_io.h"
#include "engine/core/text_encoding.h"
#include "engine/html/html_detect.h"
#include "engine/html/link_registry.h"
#include "engine/html/page_charset.h"
#include "engine/html/style_stack.h"
#include "engine/html/tag_handlers.h"
#include "engine/html/text_emit.h"
#include "engine/html/working_files.h"
#include "engine/images/image_format.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxStoredAddress = kAddressCapacity - 1;

// Opens a page or image file by address, or the entry of a book there.
// The first page of a site is the conversion's source, already open,
// whatever address is asked for; while a handle is out, it is handed out
// again.
FileHandle openPage(InputJob* job, const char* address) {
    if (job->openedPage != nullptr) return job->openedPage;
    job->openedPage = job->openEntry != nullptr ? job->openEntry(job->entries, address)
                                                : job->host->open(job->host->userData, address, OpenExisting);
    return job->openedPage;
}

// Closes a handle from openPage; the source stays open for the driver.
void closePage(InputJob* job, FileHandle h) {
    if (h != job->source) job->host->close(job->host->userData, h);
    job->openedPage = nullptr;
}

// Closes the page handle from openPage on every way out.
class OpenPage {
public:
    OpenPage(InputJob* job, const char* address) : job_(job), h_(openPage(job, address)) {}
    ~OpenPage() {
        if (h_ != nullptr) closePage(job_, h_);
    }
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;
    FileHandle get() const { return h_; }

private:
    InputJob* job_;
    FileHandle h_;
};

bool isSkippedKind(PathKind kind, bool ftpTried) {
    return kind == MailAddress || kind == ScriptAddress || kind == ExternalDocument ||
           (kind == FtpAddress && !ftpTried);
}

// A page whose file is an image: the image (with images on), then the page
// end with its line break. False when the document could not be written.
bool buildImagePage(ParseContext* ctx, const char* address) {
    ctx->text.trailingNewlines = 0;
    resetStack(ctx->styleStack);
    StyleRecord style = defaultStyle();
    if (ctx->options.includeImages) {
        const uint32_t length = static_cast<uint32_t>(std::strlen(address));
        if (!appendImageRefItem(ctx, ctx->text.textPos, 0, 0, address, length, nullptr)) return false;
        ctx->items.lastImagePos = static_cast<int32_t>(ctx->text.textPos);
    }
    finishPage(ctx, &style, 0);
    return !ctx->text.writeFailed;
}

// What the host declared of a page's bytes.
struct Declared {
    DeclaredType type;
    bool utf8;  // a charset parameter names UTF-8
};

// Parses the attached page at address: as an image, as plain text or as
// HTML. An image's bytes make it an image whatever was declared; a UTF-16
// text is text; a type the host declared decides between HTML and text
// where the name does not. A text page is first read whole to tell its
// form; an HTML page is read as UTF-8 when the host or the page declares it
// so. False when the document could not be written, or the page could not
// be read to tell its form.
bool readPage(ParseContext* ctx, const char* address, Declared declared) {
    const HostCallbacks* host = ctx->host;
    FileHandle page = ctx->source.sourceHandle;
    if (detectImageFormat(host, page) == Probe::Yes || declared.type == DeclaredType::Image)
        return buildImagePage(ctx, address);
    const Probe utf16 = startsWithUtf16Mark(host, page);
    if (utf16 == Probe::HostError) return false;
    const bool typeDecides =
        (declared.type == DeclaredType::Html || declared.type == DeclaredType::Text) && !isTextName(address);
    const bool html = utf16 == Probe::No && (typeDecides ? declared.type == DeclaredType::Html
                                                         : looksLikeHtml(&ctx->source, address));
    TextForm form{TextEncoding::Bytes, 0};
    if (!html && !scanTextForm(host, page, &form)) return false;
    rewindPage(ctx);
    if (!html) return readTextPage(ctx, form);
    choosePageCharset(&ctx->source, &ctx->tag, declared.utf8);
    return parsePage(ctx);
}

// Page addresses compare without regard to the case of ASCII letters.
bool sameAddress(const char* a, const char* b) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != 0 && fold(*a) == fold(*b); ++a, ++b) {
    }
    return fold(*a) == fold(*b);
}

// Where the bytes of an open page came from: a web address other than the
// one asked for when the host followed redirects there. movedTo receives
// it, normalized; declared what the host declared of the bytes. False when
// the page is where it was asked for.
bool pageMoved(const HostCallbacks* host, FileHandle h, const char* address, HandleOrigin* origin,
               Declared* declared) {
    *declared = Declared{DeclaredType::Unknown, false};
    if (!describeHandle(host, h, origin)) return false;
    *declared = Declared{declaredType(origin->contentType), declaresUtf8(origin->contentType)};
    char* moved = origin->finalAddress;
    if (moved[0] == 0 || classifyPath(moved) != WebAddress) return false;
    normalizePath(moved);
    return !sameAddress(moved, address);
}

// Gives the final address of the page just loaded at `at` the same place,
// so that links to it and to the address asked for reach the same text.
bool shareWithFinalAddress(ParseContext* ctx, uint32_t at, uint16_t depth, const char* finalAddress) {
    int32_t alias = kNoOffset;
    PageEntry entry;
    if (!lookupPage(ctx, finalAddress, &alias, &entry)) return false;
    if (alias == kNoOffset) {
        uint32_t added = 0;
        if (!addPage(ctx, depth, finalAddress, &added)) return false;
        alias = static_cast<int32_t>(added);
    }
    return sharePagePlace(ctx, at, static_cast<uint32_t>(alias));
}

// Loads the page at `at` (address, depth) and, once it is closed, reports
// it done and registers its links. A page that cannot be opened or read,
// or is of a refused type, is skipped: Done without a trace.
//
// A page the host fetched from another address than the one asked for (a
// redirect) is read at that final address, the base of its relative
// references, as a browser would, and the final address shares its place.
// The start page's final address gives the start site; any other page that
// ended on another site is skipped, and one that ended on a page already
// loaded only takes that page's place.
StepResult loadPage(InputJob* job, const HostCallbacks* host, ParseContext* ctx, uint32_t at, uint16_t depth,
                    char* address, char siteKeyText[kSiteKeyCapacity], HandleOrigin* origin) {
    bool moved = false;
    {
        OpenPage page(job, address);
        // A file larger than the host's positions reach (2 GiB and more on a
        // 32-bit host) cannot be read through: it counts as one that cannot be
        // opened, rather than as a failure of the whole site.
        if (page.get() == nullptr) {
            // A book's entries tell why they cannot be opened themselves.
            if (job->openEntry == nullptr) reportNotice(host, PageLeftOut, address, nullptr);
            return StepResult::Done;
        }
        if (seekEnd(host, page.get()) < 0) {
            reportNotice(host, PageLeftOut, address, "too large to read (2 GiB or more)");
            return StepResult::Done;
        }
        Declared declared;
        moved = pageMoved(host, page.get(), address, origin, &declared);
        const char* own = moved ? origin->finalAddress : address;
        if (moved) {
            if (ctx->registry.loadedPageCount == 0) siteKey(own, siteKeyText);
            if (!sameSite(own, siteKeyText)) return StepResult::Done;
            int32_t earlier = kNoOffset;
            PageEntry entry;
            if (!lookupPage(ctx, own, &earlier, &entry)) return StepResult::Failed;
            if (earlier != kNoOffset && entry.textStart != kPageNotLoaded)
                return sharePagePlace(ctx, static_cast<uint32_t>(earlier), at) ? StepResult::Done
                                                                               : StepResult::Failed;
        }
        if (!reportProgress(host, ItemName, address)) return StepResult::Canceled;
        // A file whose first bytes cannot be read is skipped like one that
        // cannot be opened.
        const Probe refused = isUnsupportedSource(host, page.get());
        if (refused != Probe::No) {
            reportNotice(
                host, PageLeftOut, address,
                refused == Probe::Yes ? "an archive, PDF, compound document or binary file" : nullptr);
            return StepResult::Done;
        }

        if (!attachPage(ctx, depth, page.get())) return StepResult::Failed;
        directoryOf(own, ctx->page.baseUrl);
        std::memcpy(ctx->page.pagePath, own, std::strlen(own) + 1);
        if (!beginPage(ctx, at)) return StepResult::Failed;
        const bool parsed = readPage(ctx, own, declared);
        if (!parsed || ctx->source.canceled || ctx->text.writeFailed)
            return ctx->source.canceled ? StepResult::Canceled : StepResult::Failed;
    }
    int32_t hundred = 100;
    if (!reportProgress(host, Percent, &hundred)) return StepResult::Canceled;
    if (!completePageEntry(ctx) || (moved && !shareWithFinalAddress(ctx, at, depth, origin->finalAddress)) ||
        !resolveLocalLinks(ctx) || !registerOutboundLinks(ctx))
        return StepResult::Failed;
    return StepResult::Done;
}

// ---- Pages parsed ahead, as tasks -------------------------------------------
//
// The pages next in the list are read whole, a wave at a time, and parsed
// as one batch of tasks, each into files in memory (memory_host.h) with
// text positions, links, anchors and items counted from the page's own
// start. The page loop still takes the pages in list order and makes every
// decision it makes for any page; when it comes to a page of the wave, it
// appends what the task produced to the working files, each position moved
// by where the page's text begins, and registers the page's links as after
// any parse. The document is therefore the one the page-by-page parse
// makes. A page's parse depends on earlier pages only through state the
// loop checks before it takes the result: the page's depth (a link may
// lower it), the address of the last "saved from url=" comment, the last
// image's position and the item-start flag of the last style; a page whose
// parse reached the page list (a frameset), the host or a full memory file is
// parsed again the ordinary way, as is every page the wave could not read
// whole (a text page, whose form is told with a block of its own, is one
// of those).
//
// Waves overlap: each batch parses one wave while its I/O task, the only
// task of the batch that calls the host, runs the page loop over the wave
// parsed before, up to the first page of the wave being parsed, and then
// reads the wave after it. Three waves are thus on their way at any time,
// each in its own arena; memory stays three arenas, whatever the site. A
// failure or cancel in the loop ends the pages once the batch is over.

constexpr uint32_t kWavePages = 32;                  // pages one wave parses
constexpr uint32_t kWaveArena = 4 * 1024 * 1024;     // one wave's pages and their tasks' files
constexpr uint32_t kMaxTaskPage = 512 * 1024;        // larger pages are parsed the ordinary way
constexpr uint32_t kTaskScratch = 4096;              // bytes a page task may allocate
constexpr uint32_t kWaveLookahead = 4 * kWavePages;  // list entries one wave examines

// The capacities of a page task's files, from the page's size: room for
// what ordinary pages produce; a page that needs more is parsed again.
struct TaskRegions {
    uint32_t text, style, link, anchor, item, percents;
    uint64_t total(uint32_t pageSize) const {
        return static_cast<uint64_t>(pageSize) + text + style + link + anchor + item +
               static_cast<uint64_t>(percents) * sizeof(int32_t);
    }
};

TaskRegions regionsFor(uint32_t pageSize) {
    TaskRegions r;
    r.text = pageSize + pageSize / 2 + 4096;
    r.style = 2 * pageSize + 4096;
    r.link = 2 * pageSize + 4096;
    r.anchor = pageSize + 4096;
    r.item = pageSize + 4096;
    r.percents = 2 * (pageSize / kInputBlockSize) + 16;
    return r;
}

struct PreparedPage {
    uint32_t at;  // PageStream offset of the page's entry
    uint16_t depth;
    Declared declared;
    bool parsed;     // the task's result can be taken
    Probe refused;   // what isUnsupportedSource said of the page
    uint8_t* block;  // in the wave's arena: the page's bytes and the task's files
    ParseContext* ctx;
    MemoryHost mem;
    char* savedFrom;  // in block: the "saved from url=" address the task sees, or null
    char address[kAddressCapacity];
};

struct PageWave {
    uint32_t count;           // pages prepared
    uint32_t next;            // the first of them not yet taken
    int64_t examinedThrough;  // offset of the last list entry examined; -1 before the first wave
    uint8_t* arena;           // host block of kWaveArena bytes
    uint32_t arenaUsed;
    PreparedPage pages[kWavePages];
    ParseContext* contexts[kWavePages];  // one per page, kept to the end
    void* args[kWavePages];
};

// One item of a batch: a page task, or the batch's I/O task.
struct BatchItem {
    PreparedPage* page;  // null: the I/O task
    void* io;
};

// Three waves, each on its way: one is taken by the page loop while the
// next is parsed and the one after that read. Their blocks and contexts are
// given back on every way out.
class WaveHolder {
public:
    explicit WaveHolder(const HostCallbacks* host) : host_(host) {
        for (PageWave*& w : waves_) {
            w = static_cast<PageWave*>(host->alloc(host->userData, sizeof(PageWave)));
            if (w == nullptr) continue;
            std::memset(static_cast<void*>(w), 0, sizeof *w);
            w->examinedThrough = -1;
        }
        // Every block the waves use is taken here, by the thread that runs
        // the conversion, none by the tasks that read waves.
        for (PageWave* w : waves_) {
            if (w == nullptr) return;
            w->arena = static_cast<uint8_t*>(host->alloc(host->userData, kWaveArena));
            if (w->arena == nullptr) return;
            for (ParseContext*& c : w->contexts)
                if ((c = createContext(host, nullptr)) == nullptr) return;
        }
        ready_ = true;
    }
    ~WaveHolder() {
        for (PageWave* w : waves_) {
            if (w == nullptr) continue;
            for (ParseContext* c : w->contexts) {
                // A task's "saved from url=" address lies in the arena.
                if (c != nullptr) c->page.savedFromUrl = nullptr;
                releaseContext(host_, c);
            }
            if (w->arena != nullptr) host_->free(host_->userData, w->arena);
            host_->free(host_->userData, w);
        }
    }
    WaveHolder(const WaveHolder&) = delete;
    WaveHolder& operator=(const WaveHolder&) = delete;

    bool available() const { return ready_; }
    PageWave* taken() const { return waves_[first_ % 3]; }         // taken by the page loop
    PageWave* parsed() const { return waves_[(first_ + 1) % 3]; }  // parsed in the batch
    PageWave* read() const { return waves_[(first_ + 2) % 3]; }    // read in the batch
    // After a batch: the parsed wave is taken next, the read one parsed.
    void rotate() {
        freePages(taken());
        first_ += 1;
    }

    // Frees the blocks of every page prepared.
    void freePages(PageWave* w) {
        w->count = w->next = 0;
        w->arenaUsed = 0;
    }
    void freePage(PreparedPage* p) { p->block = nullptr; }

    BatchItem items[kWavePages + 1];
    void* args[kWavePages + 1];

private:
    const HostCallbacks* host_;
    PageWave* waves_[3];
    uint32_t first_ = 0;
    bool ready_ = false;
};

// Whether the page loop, as things stand, would load the entry at all, and
// whether a wave may read it ahead: a file, not a web page (it is fetched
// once, when its turn comes).
bool worthReadingAhead(const InputJob* job, const PageEntry& page, const char* address,
                       const char* siteKeyText) {
    if (page.textStart != kPageNotLoaded) return false;
    if (job->options.maxLinkDepth >= 0 && page.depth > job->options.maxLinkDepth) return false;
    const PathKind kind = classifyPath(address);
    if (isSkippedKind(kind, false) || kind == WebAddress || kind == FtpAddress) return false;
    return sameSite(address, siteKeyText);
}

// Reads the page of entry (at, depth, address) whole into a new block with
// room for its task's files. False when the page is left to the ordinary
// parse (it cannot be opened or read, is too large, has moved, or no block
// is available); *full when it would not fit the wave's bytes.
bool readAhead(const HostCallbacks* host, const char* savedFrom, PreparedPage* p, PageWave* w, bool* full) {
    FileHandle h = host->open(host->userData, p->address, OpenExisting);
    if (h == nullptr) return false;
    HostFile file(host, h);
    const int32_t size = seekEnd(host, h);
    if (size < 0 || static_cast<uint32_t>(size) > kMaxTaskPage) return false;
    const uint32_t pageSize = static_cast<uint32_t>(size);
    HandleOrigin origin;
    if (pageMoved(host, h, p->address, &origin, &p->declared)) return false;
    const TaskRegions r = regionsFor(pageSize);
    const uint32_t savedLength = savedFrom != nullptr ? static_cast<uint32_t>(std::strlen(savedFrom)) + 1 : 0;
    const uint64_t total = (r.total(pageSize) + sizeof(int32_t) + savedLength + 8 + kTaskScratch + 7) / 8 * 8;
    if (total > kWaveArena - w->arenaUsed) {
        *full = w->count > 0;
        return false;
    }
    p->block = w->arena + w->arenaUsed;
    if (!seekTo(host, h, 0) || (pageSize > 0 && !readExact(host, h, pageSize, p->block))) {
        p->block = nullptr;
        return false;
    }
    w->arenaUsed += static_cast<uint32_t>(total);
    initMemoryHost(&p->mem, host->progress != nullptr);
    uint8_t* at = p->block;
    giveRegion(&p->mem, PageFile, at, pageSize, pageSize);
    at += pageSize;
    const uint32_t capacities[] = {r.text, r.style, r.link, r.anchor, r.item};
    const MemoryFileId ids[] = {TextFile, StyleFile, LinkFile, AnchorFile, ItemFile};
    for (uint32_t i = 0; i < 5; ++i) {
        giveRegion(&p->mem, ids[i], at, 0, capacities[i]);
        at += capacities[i];
    }
    // The recorded reports start on a 4-byte boundary: every capacity
    // before them is a multiple of 4 but the page's size and the text's.
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(at) % alignof(int32_t);
    p->mem.percents = reinterpret_cast<int32_t*>(at + (misalign == 0 ? 0 : alignof(int32_t) - misalign));
    p->mem.percentCapacity = r.percents;
    // The task reads its own copy of the "saved from url=" address: the
    // page loop may replace the context's while the task runs.
    p->savedFrom = nullptr;
    if (savedFrom != nullptr) {
        p->savedFrom = reinterpret_cast<char*>(p->mem.percents + r.percents);
        std::memcpy(p->savedFrom, savedFrom, savedLength);
    }
    uint8_t* scratch = reinterpret_cast<uint8_t*>(p->mem.percents + r.percents) + savedLength;
    scratch += (8 - reinterpret_cast<uintptr_t>(scratch) % 8) % 8;
    p->mem.scratch = scratch;
    p->mem.scratchCapacity = kTaskScratch;
    p->mem.ownBegin = p->block;
    p->mem.ownEnd = p->block + total;
    return true;
}

// A page task: the steps of loadPage from the refused-type check to the
// end of the parse, on the page in memory.
void parsePreparedPage(void* arg) {
    PreparedPage* p = static_cast<PreparedPage*>(arg);
    ParseContext* t = p->ctx;
    const HostCallbacks* host = t->host;
    FileHandle page = memoryHandle(&p->mem, PageFile);
    p->parsed = false;
    p->refused = isUnsupportedSource(host, page);
    if (p->refused != Probe::No) {
        p->parsed = !p->mem.refusedCall;
        return;
    }
    if (!attachPage(t, p->depth, page)) return;
    directoryOf(p->address, t->page.baseUrl);
    std::memcpy(t->page.pagePath, p->address, std::strlen(p->address) + 1);
    if (!beginPage(t, 0)) return;
    t->registry.currentPage = kNoOffset;
    const bool ok = readPage(t, p->address, p->declared);
    p->parsed = ok && t->source.canceled == 0 && t->text.writeFailed == 0 && !p->mem.overflowed &&
                !p->mem.refusedCall && !p->mem.percentsOverflowed && t->registry.pageEntryCount == 0;
}

// Readies the context of a page task: a fresh context on the page's memory
// files, with the conversion's options and its "saved from url=" address,
// which the task only reads.
void readyTaskContext(const ParseContext* ctx, PreparedPage* p) {
    ParseContext* t = p->ctx;
    initContext(t, &p->mem.callbacks, t->styleStack);
    t->options = ctx->options;
    t->page.savedFromUrl = p->savedFrom;
    t->text.textStream = memoryHandle(&p->mem, TextFile);
    t->text.styleStream = memoryHandle(&p->mem, StyleFile);
    t->registry.linkStream = memoryHandle(&p->mem, LinkFile);
    t->registry.pageStream = memoryHandle(&p->mem, AnchorFile);
    t->items.itemStream = memoryHandle(&p->mem, ItemFile);
    installProgressHook(t);
}

// Reads the wave w that starts with the entry at `first`: the entries from
// there on that the loop would load and that can be read whole, up to
// kWavePages of them and as many as the wave's arena holds, each with its task's context
// ready. False when the page list cannot be read or a context cannot be
// allocated.
bool selectWave(InputJob* job, const HostCallbacks* host, ParseContext* ctx, WaveHolder* holder, PageWave* w,
                int32_t first, const char* siteKeyText) {
    holder->freePages(w);
    w->examinedThrough = -1;
    int32_t at = first;
    for (uint32_t examined = 0; examined < kWaveLookahead && at != kNoOffset && w->count < kWavePages;
         ++examined) {
        PreparedPage* p = &w->pages[w->count];
        PageEntry entry;
        const uint32_t offset = static_cast<uint32_t>(at);
        if (!readListedPage(ctx, offset, &entry) ||
            !readPageAddress(host, ctx->registry.pageStream, offset, entry, p->address))
            return false;
        if (worthReadingAhead(job, entry, p->address, siteKeyText)) {
            bool full = false;
            p->at = offset;
            p->depth = entry.depth;
            p->block = nullptr;
            if (readAhead(host, ctx->page.savedFromUrl, p, w, &full)) {
                p->ctx = w->contexts[w->count];
                readyTaskContext(ctx, p);
                w->count += 1;
            } else if (full) {
                break;
            }
        }
        w->examinedThrough = offset;
        at = entry.next;
    }
    return true;
}

// The prepared page of the entry at `at`, when the wave holds one whose
// parse still stands; pages the loop passed over are freed.
PreparedPage* takePrepared(WaveHolder* holder, ParseContext* ctx, uint32_t at, uint16_t depth) {
    PageWave* w = holder->taken();
    while (w->next < w->count && w->pages[w->next].at < at) holder->freePage(&w->pages[w->next++]);
    if (w->next == w->count || w->pages[w->next].at != at) return nullptr;
    PreparedPage* p = &w->pages[w->next++];
    const ParseContext* t = p->ctx;
    const char* savedFrom = ctx->page.savedFromUrl;
    const bool sameSavedFrom =
        (p->savedFrom == nullptr && savedFrom == nullptr) ||
        (p->savedFrom != nullptr && savedFrom != nullptr && std::strcmp(p->savedFrom, savedFrom) == 0);
    const bool stands = p->parsed && p->depth == depth && sameSavedFrom && ctx->text.prevItemStart == 0 &&
                        ctx->items.lastImagePos != static_cast<int32_t>(ctx->text.textPos) &&
                        t->text.textPos == p->mem.files[TextFile].size;
    if (!stands) {
        holder->freePage(p);
        return nullptr;
    }
    return p;
}

// Appends the prepared page's results to the context's working files, its
// positions moved by the page's text start (the context's textPos), and
// leaves the context as the page's parse would. False when a write fails.
bool mergePrepared(ParseContext* ctx, PreparedPage* p) {
    const HostCallbacks* host = ctx->host;
    const ParseContext* t = p->ctx;
    const uint32_t base = ctx->text.textPos;
    const MemoryFile& text = p->mem.files[TextFile];
    if (text.size > 0 && !writeExact(host, ctx->text.textStream, text.size, text.data)) return false;
    ctx->text.textPos += text.size;

    // The task's files are the wave's own: positions are moved in place.
    MemoryFile& styles = p->mem.files[StyleFile];
    for (uint32_t i = 0; i + sizeof(StyleEntry) <= styles.size; i += sizeof(StyleEntry)) {
        uint32_t at;
        std::memcpy(&at, styles.data + i + offsetof(StyleEntry, textPos), sizeof at);
        at += base;
        std::memcpy(styles.data + i + offsetof(StyleEntry, textPos), &at, sizeof at);
    }
    if (!appendStyleRun(&ctx->text, styles.data, styles.size)) return false;

    MemoryFile& links = p->mem.files[LinkFile];
    for (uint32_t i = 0; i + sizeof(LinkEntry) <= links.size;) {
        LinkEntry e;
        std::memcpy(&e, links.data + i, sizeof e);
        if ((e.flags & (kLinkGlobalBookmark | kLinkDocumentBookmark)) == 0) {
            e.start += base;
            e.end += base;
            std::memcpy(links.data + i, &e, sizeof e);
        }
        i += sizeof e + e.addressLength + e.fragmentLength;
    }
    if (!appendLinkRun(ctx, links.data, links.size)) return false;
    ctx->registry.pageLinkCount = t->registry.pageLinkCount;

    MemoryFile& anchors = p->mem.files[AnchorFile];
    for (uint32_t i = 0; i + sizeof(AnchorEntry) <= anchors.size;) {
        AnchorEntry e;
        std::memcpy(&e, anchors.data + i, sizeof e);
        e.position += base;
        std::memcpy(anchors.data + i, &e, sizeof e);
        i += sizeof e + e.nameLength;
    }
    uint32_t anchorStart = ctx->registry.pageAnchorsStart;
    if (anchors.size > 0) {
        if (!appendRecord(host, ctx->registry.pageStream, anchors.data, anchors.size, nullptr, 0, nullptr, 0,
                          &anchorStart))
            return false;
        ctx->registry.pageAnchorsStart = anchorStart;
        ctx->registry.pageAnchorsEnd = anchorStart + anchors.size;
        ctx->registry.pageAnchorCount = t->registry.pageAnchorCount;
    }

    const MemoryFile& items = p->mem.files[ItemFile];
    for (uint32_t i = 0; i + kItemHeaderSize <= items.size;) {
        ItemHeader h;
        std::memcpy(&h, items.data + i, sizeof h);
        h.position += base;
        if (!appendItemCopy(ctx, h, items.data + i + kItemHeaderSize)) return false;
        i += kItemHeaderSize + h.payloadLength;
    }
    if (t->items.lastImagePos != -1)
        ctx->items.lastImagePos = t->items.lastImagePos + static_cast<int32_t>(base);
    ctx->registry.globalLinkCount += t->registry.globalLinkCount;
    ctx->registry.documentLinkCount += t->registry.documentLinkCount;

    // The state the page's parse leaves, which what follows the last page
    // (the unresolved-links section) goes on from.
    const int32_t shift = static_cast<int32_t>(base);
    TextOutput& o = ctx->text;
    o.spaceState = t->text.spaceState;
    o.breakPending = t->text.breakPending;
    o.pendingNewlines = t->text.pendingNewlines;
    o.trailingNewlines = t->text.trailingNewlines;
    o.prevItemStart = t->text.prevItemStart;
    PageState& page = ctx->page;
    const PageState& from = t->page;
    std::memcpy(page.titleText, from.titleText, sizeof page.titleText);
    std::memcpy(page.baseUrl, from.baseUrl, sizeof page.baseUrl);
    std::memcpy(page.linkTarget, from.linkTarget, sizeof page.linkTarget);
    page.linkStart = from.linkStart == -1 ? -1 : from.linkStart + shift;
    page.anchorPos = from.anchorPos == -1 ? -1 : from.anchorPos + shift;
    page.anchorRecord = from.anchorRecord == -1 ? -1 : from.anchorRecord + static_cast<int32_t>(anchorStart);
    page.anchorGroup = from.anchorGroup;
    page.anchorGroupHasId = from.anchorGroupHasId;
    page.anchorGroupTextPos = from.anchorGroupTextPos + base;
    for (uint32_t i = 0; i < kAnchorGroupKept; ++i)
        page.anchorGroupOffsets[i] = from.anchorGroupOffsets[i] + anchorStart;
    ctx->tables = t->tables;
    std::memcpy(ctx->styleStack, t->styleStack, sizeof(StyleStack));
    ctx->source.utf8 = t->source.utf8;
    ctx->source.decoder = t->source.decoder;
    std::memcpy(ctx->source.held, t->source.held, sizeof ctx->source.held);
    ctx->source.heldCount = t->source.heldCount;
    ctx->source.heldNext = t->source.heldNext;

    // A "saved from url=" comment on the page: the address it left, in a
    // block of the context's own.
    if (t->page.savedFromChanges > 0) {
        if (ctx->page.savedFromUrl != nullptr) host->free(host->userData, ctx->page.savedFromUrl);
        ctx->page.savedFromUrl = nullptr;
        if (t->page.savedFromUrl != nullptr) {
            const uint32_t n = static_cast<uint32_t>(std::strlen(t->page.savedFromUrl)) + 1;
            char* copy = static_cast<char*>(host->alloc(host->userData, n));
            if (copy != nullptr) std::memcpy(copy, t->page.savedFromUrl, n);
            ctx->page.savedFromUrl = copy;
        }
        ctx->page.savedFromChanges += t->page.savedFromChanges;
    }
    return true;
}

// loadPage for a page of the wave: the same reports, checks and
// registrations, with the parse's results taken from its task.
StepResult loadPrepared(const HostCallbacks* host, ParseContext* ctx, PreparedPage* p) {
    if (!reportProgress(host, ItemName, p->address)) return StepResult::Canceled;
    if (p->refused != Probe::No) {
        reportNotice(
            host, PageLeftOut, p->address,
            p->refused == Probe::Yes ? "an archive, PDF, compound document or binary file" : nullptr);
        return StepResult::Done;
    }
    resetPageState(ctx);
    ctx->page.pageDepth = p->depth;
    std::memcpy(ctx->page.pagePath, p->address, std::strlen(p->address) + 1);
    if (!beginPage(ctx, p->at)) return StepResult::Failed;
    // The reports the page's reading made, now, in order; a cancel among
    // them ends the pages as it would have ended the page's input.
    for (uint32_t i = 0; i < p->mem.percentCount; ++i)
        if (ctx->source.progressHook != nullptr &&
            ctx->source.progressHook(ctx->source.progressArg, p->mem.percents[i]) != 0)
            return StepResult::Canceled;
    if (!mergePrepared(ctx, p)) {
        ctx->text.writeFailed = 1;
        return StepResult::Failed;
    }
    int32_t hundred = 100;
    if (!reportProgress(host, Percent, &hundred)) return StepResult::Canceled;
    if (!completePageEntry(ctx) || !resolveLocalLinks(ctx) || !registerOutboundLinks(ctx))
        return StepResult::Failed;
    return StepResult::Done;
}

// Tells the host which limits of the page list the site reached, and what
// they cost: entries past the first kMaxPagesExamined (when the loop
// stopped there) were never loaded; links to entries past the page index's
// kPageTableSize were not attached, one entry each (a link to such an
// address appends another entry), and stayed plain text; pages deeper than
// kMaxLinkDepth recorded none of their links.
void reportPageLimits(const HostCallbacks* host, const ParseContext* ctx, bool listCut, uint32_t deepPages) {
    if (listCut) {
        const uint32_t n = ctx->registry.pageEntryCount - kMaxPagesExamined;
        NoticeText t;
        t.add("a site converts at most ").add(uint64_t{kMaxPagesExamined}).add(" pages: ").add(n);
        reportNotice(host, LimitReached, nullptr, t.add(" more were not loaded").text(), n);
    }
    if (ctx->registry.pageEntryCount > kPageTableSize) {
        const uint32_t n = ctx->registry.pageEntryCount - kPageTableSize;
        NoticeText t;
        t.add("the link table holds ").add(uint64_t{kPageTableSize}).add(" pages: ").add(n);
        reportNotice(host, LimitReached, nullptr, t.add(" links to later pages stayed plain text").text(), n);
    }
    if (deepPages > 0) {
        NoticeText t;
        t.add(deepPages).add(deepPages == 1 ? " page lies" : " pages lie").add(" deeper than ");
        t.add(uint64_t{kMaxLinkDepth}).add(" links: their links were not recorded");
        reportNotice(host, LimitReached, nullptr, t.text(), deepPages);
    }
}

// Where the page loop stands in the page list.
struct PageWalk {
    InputJob* job = nullptr;
    const HostCallbacks* host = nullptr;
    ParseContext* ctx = nullptr;
    char* siteKey = nullptr;
    WaveHolder* waves = nullptr;  // null: every page is parsed in its turn
    int32_t current = kNoOffset;
    uint32_t examined = 0;
    uint32_t deepPages = 0;  // loaded deeper than links are recorded
    bool finished = false;   // the list's end or its limit was reached
    HandleOrigin origin;
    char address[kAddressCapacity];
};

// Walks the page list on from where it stopped, loading pages, the prepared
// ones from the wave taken, until the list ends (finished), a page fails
// or cancels, or the next page to load lies at or past stopAt: Done, with
// the walk standing before that page. The start page is loaded in its turn
// whatever stopAt says.
StepResult walkPages(PageWalk* w, uint32_t stopAt) {
    ParseContext* ctx = w->ctx;
    InputJob* job = w->job;
    for (; w->examined < kMaxPagesExamined; ++w->examined) {
        // The current entry's next is read afresh: parsing it may have
        // appended pages.
        int32_t next = 0;
        if (w->current != kNoOffset) {
            PageEntry p;
            if (!readListedPage(ctx, static_cast<uint32_t>(w->current), &p)) return StepResult::Failed;
            next = p.next;
        }
        if (next == kNoOffset) {
            w->finished = true;
            reportPageLimits(w->host, ctx, false, w->deepPages);
            return StepResult::Done;
        }
        const int32_t previous = w->current;
        w->current = next;
        ctx->registry.currentPage = w->current;
        PageEntry page;
        const uint32_t at = static_cast<uint32_t>(w->current);
        if (!readListedPage(ctx, at, &page) ||
            !readPageAddress(w->host, ctx->registry.pageStream, at, page, w->address))
            return StepResult::Failed;

        // An entry with a place already is another address of a loaded page.
        if (page.textStart != kPageNotLoaded) continue;
        if (job->options.maxLinkDepth >= 0 && page.depth > job->options.maxLinkDepth) continue;
        if (isSkippedKind(classifyPath(w->address), false)) continue;
        if (!sameSite(w->address, w->siteKey)) continue;
        if (at >= stopAt && job->openedPage == nullptr) {
            w->current = previous;
            return StepResult::Done;
        }

        const uint32_t before = ctx->registry.loadedPageCount;
        PreparedPage* prepared = w->waves != nullptr ? takePrepared(w->waves, ctx, at, page.depth) : nullptr;
        const StepResult loaded = prepared != nullptr ? loadPrepared(w->host, ctx, prepared)
                                                      : loadPage(job, w->host, ctx, at, page.depth,
                                                                 w->address, w->siteKey, &w->origin);
        if (prepared != nullptr) w->waves->freePage(prepared);
        if (loaded != StepResult::Done) return loaded;
        if (ctx->registry.loadedPageCount != before && page.depth > kMaxLinkDepth) w->deepPages += 1;
    }
    w->finished = true;
    reportPageLimits(w->host, ctx, ctx->registry.pageEntryCount > kMaxPagesExamined, w->deepPages);
    return StepResult::Done;
}

// The entry after the one at offset (-1: the list's first), as the list
// stands; -1 at its end. False when the list cannot be read.
bool entryAfter(ParseContext* ctx, int64_t offset, int32_t* next) {
    if (offset < 0) {
        *next = ctx->registry.pageEntryCount > 0 ? 0 : kNoOffset;
        return true;
    }
    PageEntry p;
    if (!readListedPage(ctx, static_cast<uint32_t>(offset), &p)) return false;
    *next = p.next;
    return true;
}

// The batch's I/O task: the page loop up to the wave being parsed, then the
// reading of the wave after it.
struct IoTask {
    PageWalk* walk;
    uint32_t stopAt;
    StepResult result;
};

void runIoTask(IoTask* io) {
    PageWalk* w = io->walk;
    io->result = walkPages(w, io->stopAt);
    if (io->result != StepResult::Done || w->finished) return;
    const PageWave* parsing = w->waves->parsed();
    if (parsing->count == 0) return;
    int32_t first = kNoOffset;
    if (!entryAfter(w->ctx, parsing->examinedThrough, &first) ||
        !selectWave(w->job, w->host, w->ctx, w->waves, w->waves->read(), first, w->siteKey))
        io->result = StepResult::Failed;
}

void runBatchItem(void* arg) {
    BatchItem* item = static_cast<BatchItem*>(arg);
    if (item->page != nullptr)
        parsePreparedPage(item->page);
    else
        runIoTask(static_cast<IoTask*>(item->io));
}

// loadPages while the page index holds its entries. The pages go in waves:
// each batch parses one wave while its I/O task runs the page loop over the
// wave parsed before and then reads the next.
StepResult loadHeldPages(InputJob* job, const HostCallbacks* host, const char* sourceName, ParseContext* ctx,
                         char siteKeyOut[kSiteKeyCapacity], const BookPages* book) {
    char address[kAddressCapacity];
    copyBounded(address, sourceName, kMaxStoredAddress);
    normalizePath(address);

    siteKeyOut[0] = 0;
    if (book != nullptr) {
        if (!addBookPages(ctx, *book)) return StepResult::Failed;
        siteKey(book->root, siteKeyOut);
    } else {
        uint32_t start = 0;
        if (!addPage(ctx, 0, address, &start)) return StepResult::Failed;
        siteKey(address, siteKeyOut);
    }

    WaveHolder waves(host);  // without its blocks, every page is parsed in its turn
    PageWalk walk;
    walk.job = job;
    walk.host = host;
    walk.ctx = ctx;
    walk.siteKey = siteKeyOut;
    const bool ahead = waves.available() && job->openEntry == nullptr && ctx->text.textStream != nullptr &&
                       ctx->text.styleStream != nullptr && ctx->registry.linkStream != nullptr &&
                       ctx->registry.pageStream != nullptr && ctx->items.itemStream != nullptr;
    if (!ahead) return walkPages(&walk, UINT32_MAX);
    walk.waves = &waves;
    IoTask io{&walk, 0, StepResult::Done};
    while (!walk.finished) {
        PageWave* parsing = waves.parsed();
        // The last entry examined so far: the walk's, or the taken wave's.
        int64_t examined = walk.current;
        if (waves.taken()->examinedThrough > examined) examined = waves.taken()->examinedThrough;
        if (parsing->count == 0) {
            // Nothing read ahead: a wave from the first entry not examined
            // on, unless the start page is still to come.
            int32_t first = kNoOffset;
            if (job->openedPage == nullptr) {
                if (!entryAfter(ctx, examined, &first) ||
                    !selectWave(job, host, ctx, &waves, parsing, first, siteKeyOut))
                    return StepResult::Failed;
                if (parsing->examinedThrough > examined) examined = parsing->examinedThrough;
            }
        }
        io.stopAt = parsing->count > 0 ? parsing->pages[0].at : static_cast<uint32_t>(examined + 1);
        uint32_t n = 0;
        for (uint32_t i = 0; i < parsing->count; ++i) {
            waves.items[n] = BatchItem{&parsing->pages[i], nullptr};
            waves.args[n] = &waves.items[n];
            n += 1;
        }
        waves.items[n] = BatchItem{nullptr, &io};
        waves.args[n] = &waves.items[n];
        runTasks(host, n + 1, runBatchItem, waves.args);
        if (io.result != StepResult::Done) return io.result;
        waves.rotate();
    }
    return StepResult::Done;
}

}  // namespace

uint32_t pageWaveBlockSize() { return sizeof(PageWave); }

StepResult loadPages(InputJob* job, const HostCallbacks* host, const char* sourceName, ParseContext* ctx,
                     char siteKeyOut[kSiteKeyCapacity], const BookPages* book) {
    if (!holdPageIndex(ctx)) return StepResult::Failed;
    const StepResult r = loadHeldPages(job, host, sourceName, ctx, siteKeyOut, book);
    return r == StepResult::Done && !settlePageIndex(ctx) ? StepResult::Failed : r;
}

namespace {

// Image addresses already seen: 16-bit keys and ItemStream offsets, in
// insertion order, in one host block.
struct ImageSourceTable {
    uint32_t count;
    uint16_t keys[kImageSourceTableSize];
    uint32_t offsets[kImageSourceTableSize];
};

// Whether the image reference at `at` is worth loading, its address then in
// out: Yes when it has an address (1 to 2047 characters) of a kind that is
// tried, on the site; No when it is skipped; HostError when the address
// cannot be read.
Probe imageAddress(ParseContext* ctx, uint32_t at, const ImageRefItem& item, const char* siteKeyText,
                   bool ftpTried, char out[kAddressCapacity]) {
    if (item.addressLength == 0 || item.addressLength > kMaxStoredAddress) return Probe::No;
    if (!readImageAddress(ctx->host, ctx->items.itemStream, at, item, out)) return Probe::HostError;
    if (isSkippedKind(classifyPath(out), ftpTried)) return Probe::No;
    if (!sameSite(out, siteKeyText)) return Probe::No;
    return Probe::Yes;
}

uint16_t imageKey(const char* address) {
    return static_cast<uint16_t>(crc32Update(static_cast<uint32_t>(std::strlen(address)),
                                             reinterpret_cast<const uint8_t*>(address), 0xFFFFFFFFu));
}

// Whether an earlier reference in the table has address (Yes, its offset
// in *first), none has (No), or an earlier address could not be read
// (HostError).
Probe findImage(ParseContext* ctx, const ImageSourceTable& t, uint16_t key, const char* address,
                int32_t* first) {
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.keys[i] != key) continue;
        ImageRefItem other;
        char otherAddress[kAddressCapacity];
        if (!readItem(ctx->host, ctx->items.itemStream, t.offsets[i], &other) ||
            !readImageAddress(ctx->host, ctx->items.itemStream, t.offsets[i], other, otherAddress))
            return Probe::HostError;
        if (std::strcmp(otherAddress, address) == 0) {
            *first = static_cast<int32_t>(t.offsets[i]);
            return Probe::Yes;
        }
    }
    return Probe::No;
}

StepResult convertImages(InputJob* job, ParseContext* ctx, const HostCallbacks* host,
                         const char* siteKeyText) {
    if (!reportProgress(host, ProcessImagesStep, nullptr)) return StepResult::Canceled;
    uint32_t passed = 0, beyondNumbers = 0;
    uint32_t at = static_cast<uint32_t>(ctx->items.firstImageOffset);
    while (at <= static_cast<uint32_t>(ctx->items.lastImageOffset)) {
        int32_t percent = static_cast<int32_t>(100ull * passed / ctx->items.imageRefCount);
        if (!reportProgress(host, Percent, &percent)) return StepResult::Canceled;
        ItemHeader header;
        if (!readItem(host, ctx->items.itemStream, at, &header)) return StepResult::Failed;
        const uint32_t next = nextItemOffset(at, header);
        if (next <= at) return StepResult::Failed;
        if (header.kind == ItemKind::ImageRef) {
            passed += 1;
            ImageRefItem item = itemAs<ImageRefItem>(header);
            if (item.duplicateOf == kNoOffset) {
                char address[kAddressCapacity];
                const Probe wanted = imageAddress(ctx, at, item, siteKeyText, true, address);
                if (wanted == Probe::HostError) return StepResult::Failed;
                if (wanted == Probe::Yes) {
                    OpenPage image(job, address);
                    ImageOutcome outcome = ImageOutcome::LeftOut;
                    if (image.get() == nullptr) {
                        if (job->openEntry == nullptr) reportNotice(host, ImageLeftOut, address, nullptr);
                    } else {
                        if (!reportProgress(host, ItemNameWithPercent, address)) return StepResult::Canceled;
                        outcome = convertPageImage(ctx, image.get(), at, &item, address);
                        if (ctx->source.canceled || ctx->text.writeFailed)
                            return ctx->source.canceled ? StepResult::Canceled : StepResult::Failed;
                    }
                    if (outcome != ImageOutcome::Stored) job->imagesLeftOut += 1;
                    if (outcome == ImageOutcome::BeyondImageNumbers) beyondNumbers += 1;
                }
            } else {
                ImageRefItem first;
                if (!readItem(host, ctx->items.itemStream, static_cast<uint32_t>(item.duplicateOf), &first))
                    return StepResult::Failed;
                if (first.dataOffset != 0) {
                    item.width = first.width;
                    item.height = first.height;
                    item.imageNumber = first.imageNumber;
                } else {
                    item.duplicateOf = kNoOffset;
                }
                if (!rewriteItem(host, ctx->items.itemStream, at, item)) return StepResult::Failed;
            }
        }
        at = next;
    }
    if (beyondNumbers > 0) {
        NoticeText t;
        t.add("a document holds ").add(uint64_t{kMaxImageNumbers}).add(" images: ").add(beyondNumbers);
        reportNotice(host, LimitReached, nullptr, t.add(" more were left out").text(), beyondNumbers);
    }
    return StepResult::Done;
}

}  // namespace

bool markDuplicateImages(ParseContext* ctx, const char* siteKeyText) {
    const HostCallbacks* host = ctx->host;
    HostBlock block(host, sizeof(ImageSourceTable));
    if (!block) return false;
    ImageSourceTable* table = static_cast<ImageSourceTable*>(block.get());
    table->count = 0;

    uint32_t at = static_cast<uint32_t>(ctx->items.firstImageOffset);
    while (at <= static_cast<uint32_t>(ctx->items.lastImageOffset)) {
        ItemHeader header;
        if (!readItem(host, ctx->items.itemStream, at, &header)) return false;
        const uint32_t next = nextItemOffset(at, header);
        if (next <= at) return false;
        if (header.kind == ItemKind::ImageRef) {
            ImageRefItem item = itemAs<ImageRefItem>(header);
            char address[kAddressCapacity];
            const Probe wanted = imageAddress(ctx, at, item, siteKeyText, false, address);
            if (wanted == Probe::HostError) return false;
            if (wanted == Probe::Yes) {
                const uint16_t key = imageKey(address);
                int32_t first = kNoOffset;
                const Probe repeat = findImage(ctx, *table, key, address, &first);
                if (repeat == Probe::HostError) return false;
                if (repeat == Probe::Yes) {
                    item.duplicateOf = first;
                    if (!rewriteItem(host, ctx->items.itemStream, at, item)) return false;
                } else if (table->count < kImageSourceTableSize) {
                    table->keys[table->count] = key;
                    table->offsets[table->count] = at;
                    table->count += 1;
                }
            }
        }
        at = next;
    }
    return true;
}

StepResult loadImages(InputJob* job, ParseContext* ctx, const HostCallbacks* host, const char* siteKeyText) {
    if (ctx->items.imageRefCount == 0 || ctx->items.firstImageOffset == kNoOffset) return StepResult::Done;
    if (!markDuplicateImages(ctx, siteKeyText)) return StepResult::Failed;
    return convertImages(job, ctx, host, siteKeyText);
}

}  // namespace norvo
