// Arbitrary bytes as an image source, converted with every image step on
// (scaling, contrast, dithering) on the test host. The host grants blocks
// and files of up to 16 MB only, so that a declared size the data cannot
// back ends quickly in a refusal instead of a huge raster; a larger raster
// would fail the same way on a host short of memory and disk.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/host.h"
#include "tests/support/test_host.h"

namespace norvo::fuzz {

constexpr uint32_t kFuzzHostLimit = 16u << 20;

inline void convertImageAndCheck(const uint8_t* data, size_t size, const char* signature) {
    std::string source(reinterpret_cast<const char*>(data), size);
    const size_t n = std::strlen(signature);
    if (source.size() < 16) source.resize(16, '\0');
    std::memcpy(&source[0], signature, n);
    test::TestHost host;
    host.diskLimit = kFuzzHostLimit;
    host.refuseAlloc = [](uint32_t bytes) { return bytes > kFuzzHostLimit; };
    host.setFile("src", source);
    ConversionRequest request = host.requestFor("src", "dst", "fuzz");
    request.options.includeImages = 1;
    request.options.scaleImages = 1;
    request.options.improveContrast = 1;
    request.options.ditherImages = 1;
    const ResultCode r = convertDocument(request);
    // Bytes that happen to form a database header are judged as one first.
    const bool known = r == Success || r == PreprocessFailed || r == ConversionFailed || r == UnsupportedSource;
    if (!known || !host.leftovers().empty()) std::abort();
}

}  // namespace norvo::fuzz
