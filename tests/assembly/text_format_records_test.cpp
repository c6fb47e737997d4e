/*
 * These tests check how style entries become text format records, comparing the output word for
 * word with hand-written bytes. The attribute and extension words are tested first on single
 * styles, then whole records through encode, which feeds entries to the encoder and splits its
 * output back into records. A record holds the high halves of its start and end, the run count,
 * the low half of the start, the low half of each run's end, an attribute word per run, the number
 * of extension words and those words.
 */
#include "engine/assembly/text_format_records.h"

#include <gtest/gtest.h>

#include "tests/assembly/record_fixture.h"

namespace norvo {
namespace {

using test::hex;
using test::styleEntry;

// Starts from the default style, so a case names only the fields it changes. The parameter is a
// plain function pointer, which a lambda converts to only if it captures nothing.
StyleRecord with(void (*change)(StyleRecord&)) {
    StyleRecord s = defaultStyle();
    change(s);
    return s;
}

TEST(AttributeWords, EachStyleFieldHasItsBits) {
    struct Case {
        const char* what;
        StyleRecord style;
        uint16_t attributes, extension;
    };
    // In the extension word, indent takes the low three bits, the marker kind is shifted left by
    // 3, 0x40 marks an item's first line, and a numbered kind stores its number less one in the
    // high byte. Item 3 of kind 7 with indent 1 gives 0x200 + 0x40 + 0x38 + 1 = 0x0279. For item
    // 300, 299 is 0x12B and only 0x2B is kept. A nonzero extension word goes with bit 0x8000 in
    // the attributes.
    const std::vector<Case> cases = {
        {"default", defaultStyle(), 0x0003, 0x0000},
        {"size 7 heading", with([](StyleRecord& s) { s.size = 7, s.heading = 1; }), 0x000F, 0},
        {"size 9 keeps its low bits", with([](StyleRecord& s) { s.size = 9; }), 0x0001, 0},
        {"mono bold", with([](StyleRecord& s) { s.mono = 1, s.bold = 1; }), 0x0033, 0},
        {"underlined", with([](StyleRecord& s) { s.underline = 1; }), 0x0043, 0},
        {"hyperlink", with([](StyleRecord& s) { s.underline = 2; }), 0x0083, 0},
        {"underline 3 is none", with([](StyleRecord& s) { s.underline = 3; }), 0x0003, 0},
        {"italic strike sub sup",
         with([](StyleRecord& s) { s.italic = 1, s.strike = 1, s.sub = 1, s.sup = 1; }), 0x0F03, 0},
        {"center", with([](StyleRecord& s) { s.align = 1; }), 0x1003, 0},
        {"right", with([](StyleRecord& s) { s.align = 2; }), 0x2003, 0},
        {"indent 2", with([](StyleRecord& s) { s.indent = 2; }), 0x8003, 0x0002},
        {"indent 9 keeps its low bits", with([](StyleRecord& s) { s.indent = 9; }), 0x8003, 0x0001},
        {"square item",
         with([](StyleRecord& s) { s.indent = 1, s.itemStart = 1, s.listType = 2, s.listNumber = 4; }),
         0x8003, 0x0051},
        {"item 3 of a numbered list",
         with([](StyleRecord& s) { s.indent = 1, s.itemStart = 1, s.listType = 7, s.listNumber = 3; }),
         0x8003, 0x0279},
        {"item 300 of an a list",
         with([](StyleRecord& s) { s.itemStart = 1, s.listType = 4, s.listNumber = 300; }), 0x8003, 0x2B60},
        {"marker kind out of range",
         with([](StyleRecord& s) { s.itemStart = 1, s.listType = 9, s.listNumber = 5; }), 0x8003, 0x0040},
        {"marker kind off the first line",
         with([](StyleRecord& s) { s.indent = 1, s.listType = 7, s.listNumber = 5; }), 0x8003, 0x0001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(attributeWord(c.style), c.attributes) << c.what;
        EXPECT_EQ(extensionWord(c.style), c.extension) << c.what;
    }
}

std::vector<std::string> encode(test::RecordFixture& f, const std::string& styles) {
    RecordWriter w = f.writer();
    EXPECT_TRUE(encodeTextFormats(f.cb, f.input(styles), &w));
    return f.records();
}

TEST(TextFormatRecords, OneStyleGivesOneRunOfTenPlusFourBytesAndTwo) {
    test::RecordFixture f;
    const StyleRecord bold = with([](StyleRecord& s) { s.bold = 1; });
    // The entry at 100 only closes the bold run: it supplies the end, 0x64, and gets no run of its
    // own.
    const std::vector<std::string> r = encode(f, styleEntry(0, bold) + styleEntry(100, defaultStyle()));
    EXPECT_EQ(r, (std::vector<std::string>{hex("0000 0000 0001 0000 0064 0023 0000")}));
    EXPECT_EQ(f.job.textFormatCount, 1u);
}

TEST(TextFormatRecords, TextBeforeTheFirstEntryHasTheDefaultStyleAndExtensionsFollowTheRuns) {
    test::RecordFixture f;
    const StyleRecord item =
        with([](StyleRecord& s) { s.indent = 1, s.itemStart = 1, s.listType = 7, s.listNumber = 1; });
    // The runs end at 10, 20 and 25. The last two have equal words yet stay separate, and only
    // they have extension words: the count is 2, and the default run before them adds none.
    const std::vector<std::string> r = encode(f, styleEntry(10, item) + styleEntry(20, defaultStyle()) +
                                                     styleEntry(20, item) + styleEntry(25, defaultStyle()));
    // The entry at 20 that is replaced at once leaves no run of its own.
    EXPECT_EQ(
        r,
        (std::vector<std::string>{hex("0000 0000 0003 0000 000A 0014 0019 0003 8003 8003 0002 0079 0079")}));
}

TEST(TextFormatRecords, ARunLongerThan65536IsSplit) {
    test::RecordFixture f;
    // Only the low halves of run ends are stored, so a run over 65536 long would look like a
    // shorter one. The text ends at 70000, or 0x11170: the first piece ends at 65536, stored as
    // 0000, and the second is stored as 1170, both with the same attributes.
    const std::vector<std::string> r =
        encode(f, styleEntry(0, defaultStyle()) + styleEntry(65536 + 4464, defaultStyle()));
    EXPECT_EQ(r, (std::vector<std::string>{hex("0000 0001 0002 0000 0000 1170 0003 0003 0000")}));
}

TEST(TextFormatRecords, The257thRunStartsARecordContinuingTheHighHalf) {
    test::RecordFixture f;
    const StyleRecord bold = with([](StyleRecord& s) { s.bold = 1; });
    std::string styles;
    // The 258 entries make 257 runs of 300, since the last entry only closes the final run.
    // Alternating styles keep neighbouring runs different.
    for (uint32_t k = 0; k <= 257; ++k) styles += styleEntry(300 * k, k % 2 ? bold : defaultStyle());
    const std::vector<std::string> r = encode(f, styles);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].size(), 10u + 4 * 256);
    EXPECT_EQ(r[0].substr(0, 6), hex("0000 0001 0100"));         // 256 runs end at 76800
    EXPECT_EQ(r[1], hex("0001 0001 0001 2C00 2D2C 0003 0000"));  // 76800 .. 77100
    std::vector<test::FormatRun> runs;
    // Both records append to one list, so the positions below also prove that high halves are
    // restored within a record: run 218 goes from 65400 to 65700, where the stored low half drops
    // from FF78 to 00A4.
    for (uint32_t k = 0; k < 2; ++k) ASSERT_EQ(test::decodeTextFormatRecord(r[k], k, &runs), "");
    ASSERT_EQ(runs.size(), 257u);
    for (uint32_t k = 0; k < 257; ++k) {
        EXPECT_EQ(runs[k].start, 300 * k);
        EXPECT_EQ(runs[k].end, 300 * k + 300);
    }
}

TEST(TextFormatRecords, NoEntriesNoRecords) {
    test::RecordFixture f;
    EXPECT_TRUE(encode(f, "").empty());
    EXPECT_EQ(f.job.textFormatCount, 0u);
}

TEST(TextFormatRecords, EveryHostFaultFailsCleanly) {
    std::string styles;
    for (uint32_t k = 0; k <= 300; ++k) styles += styleEntry(10 * k, defaultStyle());
    // A handle belongs to the host that opened it, and the sweep makes a new host for each run.
    // Setup therefore stores a fresh handle here, and the encoder's lambda reads it by reference.
    FileHandle in = nullptr;
    test::sweepEncoderFaults([&](test::RecordFixture& f) { in = f.input(styles); },
                             [&](test::RecordFixture& f) {
                                 // The writer is local to the lambda, so it is gone before the
                                 // sweep closes the files and looks for leftovers.
                                 RecordWriter w = f.writer();
                                 return encodeTextFormats(f.cb, in, &w);
                             });
}

}  // namespace
}  // namespace norvo
