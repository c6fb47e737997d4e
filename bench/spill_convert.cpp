// Converts one file with the image options of -Idef on the console host,
// except that every memory request of 64 KB or more is refused, so that a
// large image's raster lives in the spill file. For timing the spill store:
//   norvo_spill_convert SOURCE DESTINATION
#include <cstdio>

#include "engine/core/host.h"
#include "engine/norvo.h"
#include "frontend/console_host.h"

namespace {

const norvo::HostCallbacks* console = nullptr;

void* smallBlocksOnly(void* userData, uint32_t size) {
    if (size >= 64 * 1024) return nullptr;
    return console->alloc(userData, size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    console = norvo::consoleHost();
    norvo::HostCallbacks host = *console;
    host.alloc = &smallBlocksOnly;
    host.progress = nullptr;
    norvo::ConversionRequest request;
    request.host = &host;
    request.sourcePath = argv[1];
    request.destinationPath = argv[2];
    request.title = "spill";
    request.localTime = norvo::consoleLocalTime();
    request.options.includeImages = request.options.includeAltText = 1;
    request.options.scaleImages = 1;
    request.options.maxImageWidth = 156;
    request.options.improveContrast = request.options.ditherImages = 1;
    const norvo::ResultCode result = norvo::convertDocument(request);
    if (result != norvo::Success) std::fprintf(stderr, "result %d\n", static_cast<int>(result));
    return result == norvo::Success ? 0 : 1;
}
