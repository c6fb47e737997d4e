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

TEST(IncludeOrder, FailsOnEveryIncludeAgainstTheFloorsAndPassesTheCleanCopy) {
    test::TempFolder base("floors");
    ASSERT_TRUE(base.ok());
    const std::string copy = base / "engine";
    ASSERT_EQ(shell("cp -r '" NORVO_SOURCE_DIR "/engine' '" + copy + "'"), 0);
    const std::string check = "sh '" NORVO_SOURCE_DIR "/tests/include_order.sh' '" + copy + "' >/dev/null";
    EXPECT_EQ(shell(check), 0);

    // Each a file and an include it must not have: upwards, sideways on
    // one floor, and the public header from below the driver.
    const struct {
        const char* file;
        const char* include;
    } planted[] = {
        {"core/probe.h", "engine/compress/huffman.h"},
        {"compress/probe.cpp", "engine/container/palm_database.h"},
        {"html/probe.cpp", "engine/images/raster.h"},
        {"images/probe.h", "engine/html/parse_context.h"},
        {"container/probe.cpp", "engine/assembly/page_loader.h"},
        {"textinput/probe.cpp", "engine/assembly/record_writer.h"},
        {"assembly/probe.cpp", "engine/driver/probe.h"},
        {"imageinput/probe.cpp", "engine/norvo.h"},
        {"norvo.h", "engine/driver/probe.h"},
    };
    for (const auto& p : planted) {
        const std::string path = copy + "/" + p.file;
        const std::string before =
            shell("test -f '" + path + "'") == 0 ? test::readFile(path) : std::string();
        test::writeFile(path, before + "#include \"" + std::string(p.include) + "\"\n");
        EXPECT_EQ(shell(check), 1) << p.file << " -> " << p.include;
        test::writeFile(path, before);
    }
    // What the floors allow: the own folder, any floor below, and the
    // public header from the driver.
    test::writeFile(
        copy + "/assembly/probe.cpp",
        "#include \"engine/assembly/page_loader.h\"\n#include \"engine/container/record_writer.h\"\n"
        "#include \"engine/html/paths.h\"\n#include \"engine/core/host.h\"\n");
    test::writeFile(copy + "/driver/probe.cpp",
                    "#include \"engine/norvo.h\"\n#include \"engine/textinput/doc_input.h\"\n");
    EXPECT_EQ(shell(check), 0);

    // The front end sees the public header and the host contract only.
    const std::string frontend = base / "frontend";
    ASSERT_EQ(shell("mkdir '" + frontend + "'"), 0);
    const std::string withHost =
        "sh '" NORVO_SOURCE_DIR "/tests/include_order.sh' '" + copy + "' '" + frontend + "' >/dev/null";
    test::writeFile(frontend + "/main.cpp", "#include \"engine/norvo.h\"\n#include \"engine/core/host.h\"\n");
    EXPECT_EQ(shell(withHost), 0);
    test::writeFile(frontend + "/names.cpp", "#include \"engine/html/html_detect.h\"\n");
    EXPECT_EQ(shell(withHost), 1);
    EXPECT_TRUE(base.remove());
}

}  // namespace
}  // namespace norvo
