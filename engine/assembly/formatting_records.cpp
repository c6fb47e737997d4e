/*
 * Runs the encoders one after another over the working files, all through one RecordWriter, so the
 * order of the calls is the order of the records. A failed encoder ends the run as Failed, a
 * percent report that returns false ends it as Canceled, and nothing here takes back the records
 * written before that.
 */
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

StepResult encodeFormattingRecords(ParseContext* c, InputJob* job) {
    const HostCallbacks* host = job->host;
    RecordWriter writer(host, job->recordStream, job->recordIndex, job);

    if (!encodeTextFormats(host, c->text.styleStream, &writer)) return StepResult::Failed;
    if (!reportPercent(host, 40)) return StepResult::Canceled;
    // Has to run before encodeLinks: it stores the target and the resolved flag in the entries of
    // links into external documents, and encodeLinks passes over entries without that flag.
    if (c->registry.externalDocCount != 0 &&
        !encodeExternalNames(host, c->registry.pageStream, c->registry.linkStream, &writer))
        return StepResult::Failed;
    if (!reportPercent(host, 50)) return StepResult::Canceled;
    if (!encodeLinks(host, c->registry.linkStream, &writer)) return StepResult::Failed;
    if (!reportPercent(host, 65)) return StepResult::Canceled;
    if (!encodeObjects(host, c->items.itemStream, &writer)) return StepResult::Failed;
    if (!reportPercent(host, 80)) return StepResult::Canceled;
    // Kept local until encodePageTable succeeds, so a failure leaves job->pageCount as it was.
    uint32_t pageCount = 0;
    if (!encodePageTable(host, c->items.itemStream, &writer, &pageCount)) return StepResult::Failed;
    job->pageCount = pageCount;
    if (!reportPercent(host, 90)) return StepResult::Canceled;
    if (!encodeBookmarks(host, c->registry.linkStream, c->registry.globalLinkCount,
                         c->registry.documentLinkCount, job->bookmarkNames, &writer))
        return StepResult::Failed;
    if (!reportPercent(host, 95)) return StepResult::Canceled;
    if (!encodeImages(host, c->items.itemStream, c->items.firstImageDataOffset, &writer))
        return StepResult::Failed;
    if (!reportPercent(host, 100)) return StepResult::Canceled;
    return StepResult::Done;
}

}  // namespace norvo
