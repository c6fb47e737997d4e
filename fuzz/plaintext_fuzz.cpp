// Arbitrary bytes as a plain text, with the line-break and tab options taken
// from the first four bytes.

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    norvo::ConversionOptions options;
    options.forceText = 1;
    options.removeCR = data[0] & 1;
    options.removeLF = (data[0] >> 1) & 1;
    options.convertCR = (data[0] >> 2) & 1;
    options.softPageBoundaries = (data[0] >> 3) & 1;
    options.singleBreakSpaces = (data[0] & 0x10) ? data[1] % 12 : -1;
    if (data[0] & 0x20)
        options.tabLineBreaks = data[2] % 5;
    else if (data[0] & 0x40)
        options.tabSpaces = data[3] % 10;
    std::string source(reinterpret_cast<const char*>(data + 4), size - 4);
    norvo::fuzz::convertAndCheck(source, options);
    return 0;
}
