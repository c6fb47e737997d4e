#include "engine/assembly/formatting_records.h"

#include "engine/assembly/bookmark_records.h"
#include "engine/assembly/external_names.h"
#include "engine/assembly/image_records.h"
#include "engine/assembly/link_records.h"
#include "engine/assembly/object_records.h"
#include "engine/assembly/page_table_records.h"
#include "engine/assembly/text_format_records.h"
#include "engine/container/record_writer.h"
#include "engine/core/host_io.h"

namespace norvo {

namespace {

constexpr int kDone = 0, kCanceled = 1, kFailed = 2;

}  // namespace

int encodeFormattingRecords(ParseContext* c, InputJob* job) {
    const HostCallbacks* host = job->host;
    RecordWriter writer(host, job->recordStream, job->recordIndex, job);

    if (!encodeTextFormats(host, c->text.styleStream, &writer)) return kFailed;
    if (!reportPercent(host, 40)) return kCanceled;
    if (c->registry.externalDocCount != 0 &&
        !encodeExternalNames(host, c->registry.pageStream, c->registry.linkStream, &writer))
        return kFailed;
    if (!reportPercent(host, 50)) return kCanceled;
    if (!encodeLinks(host, c->registry.linkStream, &writer)) return kFailed;
    if (!reportPercent(host, 65)) return kCanceled;
    if (!encodeObjects(host, c->items.itemStream, &writer)) return kFailed;
    if (!reportPercent(host, 80)) return kCanceled;
    uint32_t pageCount = 0;
    if (!encodePageTable(host, c->items.itemStream, &writer, &pageCount)) return kFailed;
    job->pageCount = pageCount;
    if (!reportPercent(host, 90)) return kCanceled;
    if (!encodeBookmarks(host, c->registry.linkStream, c->registry.globalLinkCount,
                         c->registry.documentLinkCount, &writer))
        return kFailed;
    if (!reportPercent(host, 95)) return kCanceled;
    if (!encodeImages(host, c->items.itemStream, c->items.firstImageDataOffset, &writer)) return kFailed;
    if (!reportPercent(host, 100)) return kCanceled;
    return kDone;
}

}  // namespace norvo
