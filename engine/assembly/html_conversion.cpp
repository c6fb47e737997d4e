// The step sequence of an HTML conversion.

#include "engine/assembly/html_conversion.h"

#include "engine/assembly/formatting_records.h"
#include "engine/assembly/page_loader.h"
#include "engine/assembly/unresolved_links.h"
#include "engine/core/host_io.h"
#include "engine/html/link_registry.h"
#include "engine/html/parse_context.h"
#include "engine/html/working_files.h"

namespace norvo {

namespace {

// The context, released on every way out.
class ContextHolder {
public:
    // createContext may yield null; get() then returns null, which the caller has to test, and the
    // destructor does nothing.
    explicit ContextHolder(const HostCallbacks* host) : host_(host), ctx_(createContext(host, nullptr)) {}
    ~ContextHolder() {
        if (ctx_ == nullptr) return;
        // The page index and the buffers are reached through the context, so they are closed
        // before it is released.
        closePageIndex(ctx_);
        closeAppendBuffers(ctx_);
        releaseContext(host_, ctx_);
    }
    // A copy would release the same context a second time.
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;
    ParseContext* get() const { return ctx_; }

private:
    const HostCallbacks* host_;
    ParseContext* ctx_;
};

// Steps 1 and 2: the pages, then the images. Steps 3 on: the unresolved
// links, the resolution and the records.
StepResult runSteps(InputJob* job, const char* sourceName, ParseContext* ctx) {
    const HostCallbacks* host = job->host;
    // Filled by loadPages and needed by loadImages, which is one reason the pages come first.
    char startSite[kSiteKeyCapacity];
    StepResult result = loadPages(job, host, sourceName, ctx, startSite);
    if (result != StepResult::Done) return result;
    if (!flushAppendBuffers(ctx)) return StepResult::Failed;  // image loading reads the items
    result = loadImages(job, ctx, host, startSite);
    if (result != StepResult::Done) return result;

    if (!reportPercent(host, 10)) return StepResult::Canceled;
    if (!reportProgress(host, FormatStep, nullptr)) return StepResult::Canceled;
    // A failed text write is also kept in writeFailed, so the flag is tested even when adding the
    // section succeeds.
    if (!addUnresolvedSection(ctx, job->options.listUnresolvedLinks) || ctx->text.writeFailed)
        return StepResult::Failed;
    if (!reportPercent(host, 20)) return StepResult::Canceled;
    if (!resolveAllLinks(ctx)) return StepResult::Failed;
    if (!reportPercent(host, 25)) return StepResult::Canceled;
    // The encoders read the working files through their handles, so entries still held in the
    // append buffers must reach the files first.
    if (!flushAppendBuffers(ctx)) return StepResult::Failed;
    return encodeFormattingRecords(ctx, job);
}

}  // namespace

// Sets up the working files and the context, then leaves the conversion to runSteps. Cleanup rests
// on the holders alone, so each early return closes just what was opened by then.
StepResult convertHtml(InputJob* job, const char* sourceName) {
    const HostCallbacks* host = job->host;
    if (!reportProgress(host, ParseHtmlStep, nullptr)) return StepResult::Canceled;

    // StyleStream, LinkStream, PageStream, ItemStream, in this order; the
    // holders close them in the reverse order, after the context.
    HostFile styleStream(host, host->openTemp(host->userData));
    if (!styleStream) return StepResult::Failed;
    HostFile linkStream(host, host->openTemp(host->userData));
    if (!linkStream) return StepResult::Failed;
    HostFile pageStream(host, host->openTemp(host->userData));
    if (!pageStream) return StepResult::Failed;
    HostFile itemStream(host, host->openTemp(host->userData));
    if (!itemStream) return StepResult::Failed;
    ContextHolder context(host);
    ParseContext* ctx = context.get();
    if (ctx == nullptr) return StepResult::Failed;
    // From here on each return runs the ContextHolder destructor, which passes these members to
    // the close functions even when opening them failed, so they need a defined value before the
    // first attempt.
    ctx->registry.pageIndex = nullptr;
    ctx->text.styleBuffer = ctx->registry.linkBuffer = ctx->items.itemBuffer = nullptr;
    if (!openPageIndex(ctx) || !openAppendBuffers(ctx)) return StepResult::Failed;

    installProgressHook(ctx);
    // The text goes to the job's own stream, while the other four are temporary files. The context
    // only borrows their handles; the HostFile objects keep ownership, so nothing may use the
    // context after this function returns.
    ctx->text.textStream = job->textStream;
    ctx->text.styleStream = styleStream.get();
    ctx->registry.linkStream = linkStream.get();
    ctx->registry.pageStream = pageStream.get();
    ctx->items.itemStream = itemStream.get();
    ctx->options = job->options;
    return runSteps(job, sourceName, ctx);
}

}  // namespace norvo
