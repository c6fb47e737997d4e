// Arbitrary bytes as a GIF source: the first three are forced to "GIF".
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    norvo::fuzz::convertImageAndCheck(data, size, "GIF");
    return 0;
}
