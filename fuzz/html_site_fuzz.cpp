// Arbitrary bytes as a small site converted whole on the test host: the
// input is cut at each "\n--\n" into the pages "/s/index.htm" (the start
// page), "/s/a.htm", "/s/b.htm", "/s/sub/c.htm" and "/s/d.txt", so that
// links, anchors, frames, bookmark blocks and images between them are
// followed, registered and resolved. The first byte picks the options (link
// depth, the list of unresolved links, images) and a host fault: a failed
// seek, read, write or allocation, or a cancel, at a call number from the
// second byte.
//
// The process stops on a result a conversion may not give and on anything
// left open on the host.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/host.h"
#include "engine/norvo.h"
#include "tests/support/test_host.h"

namespace {

using namespace norvo;

const char* const kPages[] = {"/s/index.htm", "/s/a.htm", "/s/b.htm", "/s/sub/c.htm", "/s/d.txt"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const int at = 1 + data[1] * 4;
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    test::TestHost host;
    size_t from = 0;
    for (const char* name : kPages) {
        const size_t cut = input.find("\n--\n", from);
        host.setFile(name, input.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
        if (cut == std::string::npos) break;
        from = cut + 4;
    }
    switch (mode >> 5) {
        case 1:
            host.failSeek = at;
            break;
        case 2:
            host.failRead = at;
            break;
        case 3:
            host.failWrite = at;
            break;
        case 4:
            host.failAlloc = 1 + data[1] % 16;
            break;
        case 5:
            host.cancelAtProgress = at;
            break;
        default:
            break;
    }
    ConversionRequest request = host.requestFor("/s/index.htm", "/out.pdb", "site");
    request.options.maxLinkDepth = (mode & 3) == 3 ? -1 : mode & 3;
    request.options.listUnresolvedLinks = (mode >> 2) & 1;
    request.options.includeImages = (mode >> 3) & 1;
    request.options.includeAltText = (mode >> 4) & 1;
    const ResultCode r = convertDocument(request);
    const bool known = r == Success || r == Canceled || r == PreprocessFailed || r == ConversionFailed ||
                       r == UnsupportedSource || r == SourceOpenFailed || r == DestinationOpenFailed ||
                       r == TempFileFailed;
    if (!known || !host.leftovers().empty()) std::abort();
    return 0;
}
