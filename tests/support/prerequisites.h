// What a test needs of the machine beyond the program: a tool, a Python
// module, installed manuals or documents (scripts/test-all installs them
// all). Where one is missing the test is skipped, so the suite runs on a
// bare machine; under CI (CI=true in the environment) everything is meant
// to be installed, and a missing prerequisite fails the test instead.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace norvo::test {

// True when CI=true is set.
bool underCi();

// True when the shell command exits with status 0; its output is discarded.
bool commandSucceeds(const std::string& command);

// True when /usr/bin/python3 can import the module.
bool pythonHas(const std::string& module);

// Marks the running test skipped, or under CI failed (a fatal failure), for
// the missing prerequisite `what`. The caller returns at once.
void missing(const std::string& what);

}  // namespace norvo::test

// Returns from the test (or its SetUp) as missing() says when `available` is
// false.
#define NORVO_REQUIRE(available, what) \
    if (available) {                   \
    } else                             \
        return ::norvo::test::missing(what)
