// Arbitrary bytes as a bitmap or GIF source, their first bytes forced to the
// format's signature, converted with every image step on (-Idef). The host
// grants no block above 4 MB and no temporary file above 8 MB, so that a
// declared size the data cannot back spills and then fails quickly instead
// of filling the fuzzer's memory, as it would on a host short of both.
#pragma once

#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"

namespace norvo::fuzz {

inline void convertImageAndCheck(const uint8_t* data, size_t size, const char* signature) {
    std::string source(reinterpret_cast<const char*>(data), size);
    if (source.size() < 16) source.resize(16, '\0');
    std::memcpy(&source[0], signature, std::strlen(signature));
    ConversionOptions options;
    options.includeImages = options.includeAltText = 1;
    options.scaleImages = options.improveContrast = options.ditherImages = 1;
    convertAndCheckOn(source, options, [](test::TestHost& host) {
        host.refuseAlloc = [](uint32_t bytes) { return bytes > (4u << 20); };
        host.diskLimit = 8u << 20;
    });
}

}  // namespace norvo::fuzz
