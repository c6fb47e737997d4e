// The page loop and the image pass of an HTML conversion.

#include "engine/assembly/page_loader.h"

#include <cstring>

#include "engine/assembly/page_image.h"
#include "engine/container/declared_type.h"
#include "engine/container/source_detection.h"
#include "engine/core/ascii.h"
#include "engine/core/host_io.h"
#include "engine/html/html_detect.h"
#include "engine/html/link_registry.h"
#include "engine/html/style_stack.h"
#include "engine/html/tag_handlers.h"
#include "engine/html/text_emit.h"
#include "engine/html/working_files.h"
#include "engine/images/image_format.h"

namespace norvo {

namespace {

constexpr uint32_t kMaxStoredAddress = kAddressCapacity - 1;

// Opens a page or image file by address. The first page opened is the
// conversion's source, already open, whatever address is asked for; while
// a handle is out, it is handed out again.
FileHandle openPage(InputJob* job, const char* address) {
    if (job->openedPage != nullptr) return job->openedPage;
    job->openedPage = job->host->open(job->host->userData, address, OpenExisting);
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

// Parses the attached page at address: as an image, as plain text or as
// HTML. An image's bytes make it an image whatever was declared; a type the
// host declared decides between HTML and text where the name does not.
// False when the document could not be written.
bool readPage(ParseContext* ctx, const char* address, DeclaredType declared) {
    if (detectImageFormat(ctx->host, ctx->source.sourceHandle) == Probe::Yes || declared == DeclaredType::Image)
        return buildImagePage(ctx, address);
    const bool typeDecides =
        (declared == DeclaredType::Html || declared == DeclaredType::Text) && !isTextName(address);
    const int html = typeDecides ? declared == DeclaredType::Html : looksLikeHtml(&ctx->source, address);
    rewindPage(ctx);
    return html ? parsePage(ctx) : readTextPage(ctx);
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
// it, normalized; declared the type the host declared. False when the page
// is where it was asked for.
bool pageMoved(const HostCallbacks* host, FileHandle h, const char* address, HandleOrigin* origin,
               DeclaredType* declared) {
    *declared = DeclaredType::Unknown;
    if (!describeHandle(host, h, origin)) return false;
    *declared = declaredType(origin->contentType);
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
        if (page.get() == nullptr || seekEnd(host, page.get()) < 0) return StepResult::Done;
        DeclaredType declared = DeclaredType::Unknown;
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
        if (isUnsupportedSource(host, page.get()) != Probe::No) return StepResult::Done;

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


}  // namespace

StepResult loadPages(InputJob* job, const HostCallbacks* host, const char* sourceName, ParseContext* ctx,
                     char siteKeyOut[kSiteKeyCapacity]) {
    char address[kAddressCapacity];
    copyBounded(address, sourceName, kMaxStoredAddress);
    normalizePath(address);

    siteKeyOut[0] = 0;
    uint32_t start = 0;
    if (!addPage(ctx, 0, address, &start)) return StepResult::Failed;
    siteKey(address, siteKeyOut);

    HandleOrigin origin;
    int32_t current = kNoOffset;
    for (uint32_t examined = 0; examined < kMaxPagesExamined; ++examined) {
        // The current entry's next is read afresh: parsing it may have
        // appended pages.
        int32_t next = 0;
        if (current != kNoOffset) {
            PageEntry p;
            if (!readPageEntry(host, ctx->registry.pageStream, static_cast<uint32_t>(current), &p))
                return StepResult::Failed;
            next = p.next;
        }
        if (next == kNoOffset) return StepResult::Done;
        current = next;
        ctx->registry.currentPage = current;
        PageEntry page;
        const uint32_t at = static_cast<uint32_t>(current);
        if (!readPageEntry(host, ctx->registry.pageStream, at, &page) ||
            !readPageAddress(host, ctx->registry.pageStream, at, page, address))
            return StepResult::Failed;

        // An entry with a place already is another address of a loaded page.
        if (page.textStart != kPageNotLoaded) continue;
        if (job->options.maxLinkDepth >= 0 && page.depth > job->options.maxLinkDepth) continue;
        if (isSkippedKind(classifyPath(address), false)) continue;
        if (!sameSite(address, siteKeyOut)) continue;

        const StepResult loaded = loadPage(job, host, ctx, at, page.depth, address, siteKeyOut, &origin);
        if (loaded != StepResult::Done) return loaded;
    }
    return StepResult::Done;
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
    uint32_t passed = 0;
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
                    if (image.get() != nullptr) {
                        if (!reportProgress(host, ItemNameWithPercent, address)) return StepResult::Canceled;
                        convertPageImage(ctx, image.get(), at, &item);
                        if (ctx->source.canceled || ctx->text.writeFailed)
                            return ctx->source.canceled ? StepResult::Canceled : StepResult::Failed;
                    }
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
