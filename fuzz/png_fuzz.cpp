// Arbitrary bytes as a PNG source: the first eight are forced to the PNG
// signature.
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    norvo::fuzz::convertImageAndCheck(data, size, "\x89PNG\r\n\x1A\n");
    return 0;
}
