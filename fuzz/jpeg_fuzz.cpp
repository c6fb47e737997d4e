// Arbitrary bytes as a JPEG image source, converted with the default image
// options (-Idef) or, when the last byte is odd, without scaling, contrast or
// dithering. The host grants no block above 4 MB and no temporary file above
// 8 MB, so huge declared sizes spill and then fail instead of exhausting the
// fuzzer's memory.

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    norvo::ConversionOptions options;
    if ((data[size - 1] & 1) == 0) {
        options.includeImages = options.includeAltText = 1;
        options.scaleImages = options.improveContrast = options.ditherImages = 1;
        options.maxImageWidth = 156;
    }
    const std::string source(reinterpret_cast<const char*>(data), size);
    norvo::fuzz::convertAndCheckOn(source, options, [](norvo::test::TestHost& host) {
        host.refuseAlloc = [](uint32_t bytes) { return bytes > (4u << 20); };
        host.diskLimit = 8u << 20;
    });
    return 0;
}
