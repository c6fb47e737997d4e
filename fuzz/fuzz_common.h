// Runs one conversion on the test host and stops the process on any leak of
// a handle, a block or a temporary file, or on a result outside the codes a
// conversion may give.
#pragma once

#include <cstdlib>
#include <string>

#include "engine/core/host.h"
#include "engine/norvo.h"
#include "tests/support/test_host.h"

namespace norvo::fuzz {

// On a host that setup has given its limits first.
template <class Setup>
void convertAndCheckOn(const std::string& source, const ConversionOptions& options, Setup setup) {
    test::TestHost host;
    setup(host);
    host.setFile("src", source);
    ConversionRequest request = host.requestFor("src", "dst", "fuzz");
    request.options = options;
    const ResultCode r = convertDocument(request);
    const bool known =
        r == Success || r == PreprocessFailed || r == ConversionFailed || r == UnsupportedSource;
    if (!known || !host.leftovers().empty()) std::abort();
}

inline void convertAndCheck(const std::string& source, const ConversionOptions& options) {
    convertAndCheckOn(source, options, [](test::TestHost&) {});
}

}  // namespace norvo::fuzz
