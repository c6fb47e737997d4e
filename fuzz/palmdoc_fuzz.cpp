// Arbitrary bytes as a PalmDOC e-book: the first 78 bytes are forced to a
// database header of type "TEXt" so every input reaches the DOC reader.

#include <cstring>

#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    if (source.size() < 78) source.resize(78, '\0');
    std::memcpy(&source[60], "TEXtREAd", 8);
    norvo::ConversionOptions options;
    norvo::fuzz::convertAndCheck(source, options);
    return 0;
}
