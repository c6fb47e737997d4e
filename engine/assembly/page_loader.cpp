// The page loop and the image pass of an HTML conversion.

#include "engine/assembly/page_loader.h"

#include <cstring>

#include "engine/assembly/page_image.h"
#include "engine/container/source_detection.h"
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

// What loadPage did besides failing or being canceled.
constexpr int kPageSkipped = 3;
constexpr int kPageParsed = 4;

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
// end with its line break.
int buildImagePage(ParseContext* ctx, const char* address) {
    ctx->trailingNewlines = 0;
    resetStack(ctx->styleStack);
    StyleRecord style = defaultStyle();
    if (ctx->options.includeImages) {
        const uint32_t length = static_cast<uint32_t>(std::strlen(address));
        if (!appendImageRefItem(ctx, ctx->textPos, 0, 0, address, length, nullptr)) return 0;
        ctx->lastImagePos = static_cast<int32_t>(ctx->textPos);
    }
    finishPage(ctx, &style, 0);
    return ctx->writeFailed ? 0 : 1;
}

// Parses the attached page at address: as an image, as plain text or as
// HTML. 1, or 0 when the document could not be written.
int readPage(ParseContext* ctx, const char* address) {
    if (detectImageFormat(ctx->host, ctx->sourceHandle) != 0) return buildImagePage(ctx, address);
    const int html = looksLikeHtml(ctx, address);
    rewindPage(ctx);
    return html ? parsePage(ctx) : readTextPage(ctx);
}

// Loads the page at `at` (address, depth): kPageParsed, kPageSkipped,
// kStepCanceled or kStepFailed.
int loadPage(InputJob* job, const HostCallbacks* host, ParseContext* ctx, uint32_t at, uint16_t depth,
             char* address) {
    OpenPage page(job, address);
    // A file larger than the host's positions reach (2 GiB and more on a
    // 32-bit host) cannot be read through: it counts as one that cannot be
    // opened, rather than as a failure of the whole site.
    if (page.get() == nullptr || seekEnd(host, page.get()) < 0) return kPageSkipped;
    if (!reportProgress(host, ItemName, address)) return kStepCanceled;
    // A file whose first bytes cannot be read is skipped like one that
    // cannot be opened.
    int unreadable = 0;
    if (isUnsupportedSource(host, page.get(), &unreadable) || unreadable) return kPageSkipped;

    if (!attachPage(ctx, depth, page.get())) return kStepFailed;
    directoryOf(address, ctx->baseUrl);
    std::memcpy(ctx->pagePath, address, std::strlen(address) + 1);
    if (!beginPage(ctx, at)) return kStepFailed;
    const int parsed = readPage(ctx, address);
    if (!parsed || ctx->canceled || ctx->writeFailed) return ctx->canceled ? kStepCanceled : kStepFailed;
    return kPageParsed;
}

}  // namespace

int loadPages(InputJob* job, const HostCallbacks* host, const char* sourceName, ParseContext* ctx,
              char siteKeyOut[kSiteKeyCapacity]) {
    char address[kAddressCapacity];
    uint32_t length = 0;
    while (length < kMaxStoredAddress && sourceName[length] != 0) ++length;
    std::memcpy(address, sourceName, length);
    address[length] = 0;
    normalizePath(address);

    siteKeyOut[0] = 0;
    uint32_t start = 0;
    if (!addPage(ctx, 0, address, &start)) return kStepFailed;
    const bool allHosts = job->options.followAllHosts != 0;
    if (!allHosts) siteKey(address, siteKeyOut);

    int32_t current = kNoOffset;
    for (uint32_t examined = 0; examined < kMaxPagesExamined; ++examined) {
        // The current entry's next is read afresh: parsing it may have
        // appended pages.
        int32_t next = 0;
        if (current != kNoOffset) {
            PageEntry p;
            if (!readPageEntry(host, ctx->pageStream, static_cast<uint32_t>(current), &p)) return kStepFailed;
            next = p.next;
        }
        if (next == kNoOffset) return kStepDone;
        current = next;
        ctx->currentPage = current;
        PageEntry page;
        const uint32_t at = static_cast<uint32_t>(current);
        if (!readPageEntry(host, ctx->pageStream, at, &page) ||
            !readPageAddress(host, ctx->pageStream, at, page, address))
            return kStepFailed;

        if (job->options.maxLinkDepth >= 0 && page.depth > job->options.maxLinkDepth) continue;
        if (isSkippedKind(classifyPath(address), false)) continue;
        if (!allHosts && !sameSite(address, siteKeyOut)) continue;

        const int loaded = loadPage(job, host, ctx, at, page.depth, address);
        if (loaded == kPageSkipped) continue;
        if (loaded != kPageParsed) return loaded;
        int32_t hundred = 100;
        if (!reportProgress(host, Percent, &hundred)) return kStepCanceled;
        if (!completePageEntry(ctx) || !resolveLocalLinks(ctx) || !registerOutboundLinks(ctx))
            return kStepFailed;
    }
    return kStepDone;
}

namespace {

// Image addresses already seen: 16-bit keys and ItemStream offsets, in
// insertion order, in one host block.
struct ImageSourceTable {
    uint32_t count;
    uint16_t keys[kImageSourceTableSize];
    uint32_t offsets[kImageSourceTableSize];
};

// The address of an image reference worth loading into out: 1 when the
// entry has one (1 to 2047 characters, of a kind that is tried, on the
// site), 0 when it is skipped, -1 when it cannot be read.
int imageAddress(ParseContext* ctx, uint32_t at, const ImageRefItem& item, const char* siteKeyText,
                 bool ftpTried, char out[kAddressCapacity]) {
    if (item.addressLength == 0 || item.addressLength > kMaxStoredAddress) return 0;
    if (!readImageAddress(ctx->host, ctx->itemStream, at, item, out)) return -1;
    if (isSkippedKind(classifyPath(out), ftpTried)) return 0;
    if (!ctx->options.followAllHosts && !sameSite(out, siteKeyText)) return 0;
    return 1;
}

uint16_t imageKey(const char* address) {
    return static_cast<uint16_t>(crc32Update(static_cast<uint32_t>(std::strlen(address)),
                                             reinterpret_cast<const uint8_t*>(address), 0xFFFFFFFFu));
}

// The offset of an earlier reference to address, or -1.
int32_t findImage(ParseContext* ctx, const ImageSourceTable& t, uint16_t key, const char* address) {
    for (uint32_t i = 0; i < t.count; ++i) {
        if (t.keys[i] != key) continue;
        ImageRefItem other;
        char otherAddress[kAddressCapacity];
        if (!readItem(ctx->host, ctx->itemStream, t.offsets[i], &other) ||
            !readImageAddress(ctx->host, ctx->itemStream, t.offsets[i], other, otherAddress))
            return kNoOffset;
        if (std::strcmp(otherAddress, address) == 0) return static_cast<int32_t>(t.offsets[i]);
    }
    return kNoOffset;
}

int convertImages(InputJob* job, ParseContext* ctx, const HostCallbacks* host, const char* siteKeyText) {
    if (!reportProgress(host, ProcessImagesStep, nullptr)) return kStepCanceled;
    uint32_t passed = 0;
    uint32_t at = static_cast<uint32_t>(ctx->firstImageOffset);
    while (at <= static_cast<uint32_t>(ctx->lastImageOffset)) {
        int32_t percent = static_cast<int32_t>(100ull * passed / ctx->imageRefCount);
        if (!reportProgress(host, Percent, &percent)) return kStepCanceled;
        ItemHeader header;
        if (!readItem(host, ctx->itemStream, at, &header)) return kStepFailed;
        const uint32_t next = nextItemOffset(at, header);
        if (next <= at) return kStepFailed;
        if (header.kind == ItemKind::ImageRef) {
            passed += 1;
            ImageRefItem item = itemAs<ImageRefItem>(header);
            if (item.duplicateOf == kNoOffset) {
                char address[kAddressCapacity];
                const int wanted = imageAddress(ctx, at, item, siteKeyText, true, address);
                if (wanted < 0) return kStepFailed;
                if (wanted > 0) {
                    OpenPage image(job, address);
                    if (image.get() != nullptr) {
                        if (!reportProgress(host, ItemNameWithPercent, address)) return kStepCanceled;
                        if (!convertPageImage(ctx, image.get(), at, &item) || ctx->canceled ||
                            ctx->writeFailed)
                            return ctx->canceled ? kStepCanceled : kStepFailed;
                    }
                }
            } else {
                ImageRefItem first;
                if (!readItem(host, ctx->itemStream, static_cast<uint32_t>(item.duplicateOf), &first))
                    return kStepFailed;
                if (first.dataOffset != 0) {
                    item.width = first.width;
                    item.height = first.height;
                    item.imageNumber = first.imageNumber;
                } else {
                    item.duplicateOf = kNoOffset;
                }
                if (!rewriteItem(host, ctx->itemStream, at, item)) return kStepFailed;
            }
        }
        at = next;
    }
    return kStepDone;
}

}  // namespace

int markDuplicateImages(ParseContext* ctx, const char* siteKeyText) {
    const HostCallbacks* host = ctx->host;
    HostBlock block(host, sizeof(ImageSourceTable));
    if (!block) return 0;
    ImageSourceTable* table = static_cast<ImageSourceTable*>(block.get());
    table->count = 0;

    uint32_t at = static_cast<uint32_t>(ctx->firstImageOffset);
    while (at <= static_cast<uint32_t>(ctx->lastImageOffset)) {
        ItemHeader header;
        if (!readItem(host, ctx->itemStream, at, &header)) return 1;
        const uint32_t next = nextItemOffset(at, header);
        if (next <= at) return 1;
        if (header.kind == ItemKind::ImageRef) {
            ImageRefItem item = itemAs<ImageRefItem>(header);
            char address[kAddressCapacity];
            const int wanted = imageAddress(ctx, at, item, siteKeyText, false, address);
            if (wanted < 0) return 0;
            if (wanted > 0) {
                const uint16_t key = imageKey(address);
                const int32_t first = findImage(ctx, *table, key, address);
                if (first != kNoOffset) {
                    item.duplicateOf = first;
                    if (!rewriteItem(host, ctx->itemStream, at, item)) return 0;
                } else if (table->count < kImageSourceTableSize) {
                    table->keys[table->count] = key;
                    table->offsets[table->count] = at;
                    table->count += 1;
                }
            }
        }
        at = next;
    }
    return 1;
}

int loadImages(InputJob* job, ParseContext* ctx, const HostCallbacks* host, const char* siteKeyText) {
    if (ctx->imageRefCount == 0 || ctx->firstImageOffset == kNoOffset) return kStepDone;
    if (!markDuplicateImages(ctx, siteKeyText)) return kStepFailed;
    return convertImages(job, ctx, host, siteKeyText);
}

}  // namespace norvo
