// DOC input against e-books written by Debian's txt2pdbdoc, compressed and
// stored: the converted text must equal the text the tool was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/prerequisites.h"
#include "tests/support/temp_folder.h"
#include "tests/textinput/doc_fixture.h"

namespace norvo::test {
namespace {

constexpr const char* kTool = "/usr/bin/txt2pdbdoc";

class Txt2PdbDoc : public testing::Test {
protected:
    void SetUp() override {
        NORVO_REQUIRE(commandSucceeds(std::string(kTool) + " -V"), kTool);
        ASSERT_TRUE(folder_.ok());
    }

    // The database txt2pdbdoc makes of text; -b keeps every byte as it is.
    std::string makeDoc(const std::string& text, bool compressed) {
        const std::string in = dir_ + "/in.txt", out = dir_ + "/out.pdb";
        std::ofstream(in, std::ios::binary) << text;
        const std::string command =
            std::string(kTool) + " -b " + (compressed ? "" : "-c ") + "Sample '" + in + "' '" + out + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream f(out, std::ios::binary);
        std::stringstream bytes;
        bytes << f.rdbuf();
        return bytes.str();
    }

    // Converted with no options, the text comes back as it was, but for its 0
    // bytes, which plain text preprocessing always drops.
    void expectRoundTrip(const std::string& text, uint32_t minRecords) {
        std::string expected = text;
        std::erase(expected, '\0');
        for (bool compressed : {true, false}) {
            SCOPED_TRACE(compressed ? "compressed" : "stored");
            const std::string database = makeDoc(text, compressed);
            ASSERT_GT(database.size(), 78u + 8 + 16);
            const auto* p = reinterpret_cast<const uint8_t*>(database.data());
            ASSERT_GE(get16be(p + 76), minRecords);
            const uint32_t record0 = get32be(p + 78);
            ASSERT_EQ(get16be(p + record0), compressed ? 2u : 1u);  // what the tool wrote

            const DocRun run = runDoc(database);
            ASSERT_EQ(run.result, StepResult::Done);
            EXPECT_EQ(run.text.size(), expected.size());
            EXPECT_TRUE(run.text == expected) << "converted text differs";
            EXPECT_EQ(run.recordIndex, "");
        }
    }

    TempFolder folder_{"txt2pdbdoc"};
    const std::string& dir_ = folder_.path();
};

// Prose with line breaks, tabs and bytes 0x01-0x08 and 0x80-0xFF mixed in.
std::string prose(size_t length, unsigned seed) {
    const char* words[] = {"the ",   "quick ", "brown ", "fox ", "jumps ",   "over ",     "lazy ",
                           "dogs. ", "\r\n",   "\n",     "\t",   "Caf\xe9 ", "na\xefve ", "\x93quoted\x94 "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < length) {
        const unsigned r = rng() % 20;
        if (r < 14)
            s += words[r];
        else if (r < 17)
            s += static_cast<char>(0x80 + rng() % 0x80);
        else
            s += static_cast<char>(1 + rng() % 8);
    }
    s.resize(length);
    return s;
}

TEST_F(Txt2PdbDoc, ShortProse) { expectRoundTrip(prose(3000, 1), 2); }

TEST_F(Txt2PdbDoc, TextOfManyRecords) { expectRoundTrip(prose(200000, 2), 50); }

TEST_F(Txt2PdbDoc, EveryByteValue) {
    std::mt19937 rng(3);
    std::string text;
    for (int k = 0; k < 20000; ++k) text += static_cast<char>(rng());
    for (int k = 0; k < 8; ++k)
        for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
    expectRoundTrip(text, 7);
}

}  // namespace
}  // namespace norvo::test
