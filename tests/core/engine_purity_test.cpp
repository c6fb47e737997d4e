// The purity check of the engine's sources, run on a temporary copy of the
// engine with one forbidden use planted at a time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace norvo {
namespace {

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EnginePurity, FailsOnEveryPlantedProbeAndPassesTheCleanCopy) {
    test::TempFolder base("purity");
    ASSERT_TRUE(base.ok());
    const std::string copy = base / "engine";
    ASSERT_EQ(shell("cp -r '" NORVO_SOURCE_DIR "/engine' '" + copy + "'"), 0);
    const std::string check = "sh '" NORVO_SOURCE_DIR "/tests/engine_purity.sh' '" + copy + "' >/dev/null";
    EXPECT_EQ(shell(check), 0);

    const char* probes[] = {
        "#include <ctime>",        "#include <time.h>",
        "#include <chrono>",       "#include <thread>",
        "#include <random>",       "#include <functional>",
        "#include <cstdio>",       "#include <sys/stat.h>",
        "#include <vector>",       "int* p = new int[4];",
        "Thing* t = new Thing;",   "void* operator new(unsigned long n);",
        "void* p = malloc(16);",   "long t = std::time(nullptr);",
        "long t = time(nullptr);", "std::function<int()> f;",
    };
    for (const char* probe : probes) {
        const std::string planted = copy + "/core/probe.cpp";
        test::writeFile(planted, std::string(probe) + "\n");
        EXPECT_EQ(shell(check), 1) << probe;
    }
    // What the engine may do: placement new into a host block, and words in comments.
    test::writeFile(copy + "/core/probe.cpp", "Thing* t = ::new (block.get()) Thing;\n// the time of day\n");
    EXPECT_EQ(shell(check), 0);
    EXPECT_TRUE(base.remove());
}

}  // namespace
}  // namespace norvo
