// Arbitrary bytes as a bitmap, GIF or PNG source, their first bytes forced to the
// format's signature, converted with every image step on (-Idef). The host
// grants no block above 1 MB and no temporary file above 2 MB: a declared
// size the data cannot back spills and then fails instead of filling the
// fuzzer's memory, and the few rasters that do spill stay small enough for
// the fuzzer to stay quick.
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
        host.refuseAlloc = [](uint32_t bytes) { return bytes > (1u << 20); };
        host.diskLimit = 2u << 20;
    });
}

}  // namespace norvo::fuzz
