// Arbitrary contents of the four parse-phase working files, run through the
// unresolved-links section and every record encoder: whatever the files
// hold, the run must end with a result, nothing left open or allocated.
//
// Input: one byte of switches (external documents, GLOBAL and DOCUMENT
// links, the list flag, image data present), four 16-bit lengths of the
// style, link, page and item files, a 16-bit offset of the first image
// data, then the files' bytes back to back.

#include <cstdlib>
#include <string>

#include "engine/assembly/formatting_records.h"
#include "engine/assembly/unresolved_links.h"
#include "engine/html/parse_context.h"
#include "tests/support/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace norvo;
    if (size < 11) return 0;
    const uint8_t switches = data[0];
    size_t lengths[4];
    for (int k = 0; k < 4; ++k) lengths[k] = static_cast<size_t>(data[1 + 2 * k]) << 8 | data[2 + 2 * k];
    const int32_t firstImageData = static_cast<int32_t>(data[9]) << 8 | data[10];
    size_t at = 11;

    test::TestHost host;
    const HostCallbacks* cb = host.callbacks();
    FileHandle files[4];
    for (int k = 0; k < 4; ++k) {
        files[k] = cb->openTemp(cb->userData);
        const size_t n = lengths[k] < size - at ? lengths[k] : size - at;
        if (n != 0) cb->write(cb->userData, files[k], static_cast<uint32_t>(n), data + at);
        at += n;
    }
    FileHandle text = cb->openTemp(cb->userData), stream = cb->openTemp(cb->userData),
               index = cb->openTemp(cb->userData);

    ParseContext* c = createContext(cb, nullptr);
    if (c != nullptr) {
        c->text.textStream = text;
        c->text.styleStream = files[0];
        c->registry.linkStream = files[1];
        c->registry.pageStream = files[2];
        c->items.itemStream = files[3];
        c->registry.pageEntryCount = lengths[2] != 0;
        c->registry.externalDocCount = switches & 1;
        c->registry.globalLinkCount = (switches >> 1) & 1;
        c->registry.documentLinkCount = (switches >> 2) & 1;
        c->items.firstImageDataOffset = (switches & 16) ? firstImageData : -1;
        InputJob job = {};
        job.host = cb;
        job.recordStream = stream;
        job.recordIndex = index;
        if (addUnresolvedSection(c, (switches >> 3) & 1)) {
            const StepResult r = encodeFormattingRecords(c, &job);
            if (r != StepResult::Done && r != StepResult::Failed) std::abort();
        }
    }
    if (c != nullptr) releaseContext(cb, c);
    for (FileHandle h : {files[0], files[1], files[2], files[3], text, stream, index})
        cb->close(cb->userData, h);
    if (!host.leftovers().empty()) std::abort();
    return 0;
}
