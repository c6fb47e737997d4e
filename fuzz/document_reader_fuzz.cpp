// Arbitrary bytes as a finished document: read by the engine's reader
// through the test host and, when they read, written as a page, as text and
// as a summary. Stops the process on any leak of a handle or block, or when
// the reader fails without saying where.

#include <cstdlib>
#include <string>

#include "engine/container/document_reader.h"
#include "engine/core/host_io.h"
#include "tests/support/test_host.h"
#include "viewer/html_writer.h"
#include "viewer/summary_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    norvo::test::TestHost host;
    host.setFile("doc", std::string(reinterpret_cast<const char*>(data), size));
    const norvo::HostCallbacks* cb = host.callbacks();
    {
        norvo::HostFile file(cb, cb->open(cb->userData, "doc", 0));
        norvo::Document d;
        norvo::ReadFailure f;
        if (norvo::readDocument(cb, file.get(), &d, &f)) {
            norvo::viewer::BitmapSource bitmaps = [&](uint32_t i, std::string* bitmap, std::string*) {
                bitmap->assign(d.images.data[i].bitmapSize, '\0');
                return norvo::readImageBitmap(cb, file.get(), d, i,
                                              reinterpret_cast<uint8_t*>(bitmap->data()), &f) == 1;
            };
            std::string html, error;
            if (!norvo::viewer::writeHtml(d, bitmaps, &html, &error)) std::abort();
            norvo::viewer::documentText(d);
            norvo::viewer::documentSummary(d);
            norvo::releaseDocument(cb, &d);
        } else if (f.what == nullptr || f.what[0] == '\0') {
            std::abort();
        }
    }
    if (!host.leftovers().empty()) std::abort();
    return 0;
}
