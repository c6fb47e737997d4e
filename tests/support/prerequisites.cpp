/*
 * Judges what is installed by the exit status of shell commands and ends the running test as
 * skipped, or as failed under CI, when something is missing.
 */
#include "tests/support/prerequisites.h"

#include <cstdlib>
#include <cstring>

namespace norvo::test {

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

bool commandSucceeds(const std::string& command) {
    // The parentheses make the redirections cover a whole compound command such as "a && b".
    return std::system(("(" + command + ") >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

bool pythonHas(const std::string& module) {
    return commandSucceeds("/usr/bin/python3 -c 'import " + module + "'");
}

void missing(const std::string& what) {
    if (underCi()) {
        FAIL() << what << " is missing; under CI=true every prerequisite must be installed";
    } else {
        GTEST_SKIP() << what << " is missing (scripts/test-all installs it)";
    }
}

}  // namespace norvo::test
