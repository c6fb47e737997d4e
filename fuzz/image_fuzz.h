// Arbitrary bytes as a bitmap or GIF source, their first bytes forced to the
// format's signature, converted with every image step on (-Idef). The host
// grants blocks and files of up to 16 MB only, so that a declared size the
// data cannot back ends quickly in a refusal instead of a huge raster, as it
// would on a host short of memory and disk.
#pragma once

#include <cstring>
#include <string>

#include "fuzz/fuzz_common.h"

namespace norvo::fuzz {

constexpr uint32_t kImageHostLimit = 16u << 20;

inline void convertImageAndCheck(const uint8_t* data, size_t size, const char* signature) {
    std::string source(reinterpret_cast<const char*>(data), size);
    if (source.size() < 16) source.resize(16, '\0');
    std::memcpy(&source[0], signature, std::strlen(signature));
    ConversionOptions options;
    options.includeImages = options.includeAltText = 1;
    options.scaleImages = options.improveContrast = options.ditherImages = 1;
    convertAndCheckOn(source, options, [](test::TestHost& host) {
        host.refuseAlloc = [](uint32_t bytes) { return bytes > kImageHostLimit; };
        host.diskLimit = kImageHostLimit;
    });
}

}  // namespace norvo::fuzz
