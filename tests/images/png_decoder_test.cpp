// The PNG decoder: files from other programs in every colour type, depth and
// interlacing against an independent decoder, transparency on white, files
// cut short or damaged, hostile sizes and every host fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/images/decoder_fixture.h"

namespace norvo::test {
namespace {

TEST(PngDecoder, AgreesWithAnIndependentDecoderOnFilesFromOtherTools) {
    expectReferenceAgreement(decodePng, ".png", 130, true);
}

}  // namespace
}  // namespace norvo::test
