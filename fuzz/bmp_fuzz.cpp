// Arbitrary bytes as a Windows bitmap source: the first two are forced to "BM".
#include "fuzz/image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    norvo::fuzz::convertImageAndCheck(data, size, "BM");
    return 0;
}
