// A whole HTML conversion with link following of a small site whose pages
// come from the input, on the test host.
//
// Input: one byte of options, one byte that may pick a host fault, then up
// to three pages separated by the two bytes FF FE: /site/index.html (the
// start page), /site/b.htm and /site/sub/c.htm. The seeds link the pages to
// each other (relative links, fragments, frames, a cycle, a link to a
// missing page), so mutations keep reaching page loading, the registry, the
// unresolved-links section and every encoder.
//
// The process stops on a result outside the codes a conversion may give,
// on a failure that no injected fault explains, and on anything left on the
// host: an open handle, a live block or a temporary file.

#include <cstdlib>
#include <string>

#include "engine/core/host.h"
#include "tests/support/test_host.h"

namespace {

const char* const kPages[] = {"/site/index.html", "/site/b.htm", "/site/sub/c.htm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    using namespace norvo;
    ConversionOptions options;
    const uint8_t o = data[0];
    options.maxLinkDepth = (o & 3) == 3 ? -1 : (o & 3);
    options.listUnresolvedLinks = (o >> 2) & 1;
    options.includeImages = (o >> 3) & 1;
    options.includeAltText = (o >> 4) & 1;
    options.followAllHosts = (o >> 5) & 1;
    options.softPageBoundaries = (o >> 6) & 1;

    test::TestHost host;
    // The top two bits pick a kind of fault, the rest its call number.
    const uint8_t f = data[1];
    const int n = (f & 0x1F) + 1;
    switch (f >> 5) {
        case 1: host.failRead = n; break;
        case 2: host.failWrite = n; break;
        case 3: host.failAlloc = n; break;
        case 4: host.failSeek = n * 7; break;
        case 5: host.failOpen = n; break;
        case 6: host.cancelAtProgress = n * 3; break;
        default: break;
    }
    const bool faulty = (f >> 5) != 0;

    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    size_t from = 0;
    for (const char* name : kPages) {
        const size_t sep = input.find("\xff\xfe", from);
        host.setFile(name, input.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
        if (sep == std::string::npos) break;
        from = sep + 2;
    }

    ConversionRequest request = host.requestFor(kPages[0], "/out/site.pdb", "fuzz");
    request.options = options;
    const ResultCode r = convertDocument(request);
    const bool known = r == Success || r == Canceled || r == SourceOpenFailed || r == DestinationOpenFailed ||
                       r == TempFileFailed || r == PreprocessFailed || r == ConversionFailed ||
                       r == UnsupportedSource;
    if (!known || (!faulty && r != Success && r != UnsupportedSource) || !host.leftovers().empty())
        std::abort();
    return 0;
}
