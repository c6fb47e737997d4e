// The encoders that read the item working file: objects, page table, images.
#include <gtest/gtest.h>

#include "engine/assembly/image_records.h"
#include "engine/assembly/object_records.h"
#include "engine/assembly/page_table_records.h"
#include "tests/assembly/record_fixture.h"

namespace norvo {
namespace {

using test::hex;
using test::ImageRef;
using test::imageRefItem;
using test::pageEndItem;
using test::put;
using test::ruleItem;

std::vector<std::string> objects(test::RecordFixture& f, const std::string& items) {
    RecordWriter w = f.writer();
    EXPECT_TRUE(encodeObjects(f.cb, f.input(items), &w));
    return f.records();
}

TEST(ObjectRecords, RuleFlagsAndWords) {
    // The flags byte holds the size in its low four bits, 0x10 for no shade, the alignment times
    // 0x20, and 0x80 if a word follows. The word is a width in pixels, or 0x8000 plus a
    // percentage. Align 1, noShade 1, size 4 and width 300 thus give 0x80 + 0x20 + 0x10 + 4 =
    // 0xB4, then 0x012C.
    struct Case {
        const char* what;
        uint32_t align, noShade;
        int32_t size, width;
        const char* flagsAndWord;  // flags byte, then the word if any
    };
    // A negative width is a percentage. From -100 down it is full width, the default, and takes no
    // word, while a width of 0 does take one. Size 20 is held to 15 to fit its four bits, and -3
    // becomes 2, but 0 stays 0.
    const std::vector<Case> cases = {
        {"default width: no word", 0, 0, 2, -100, "02"},
        {"beyond full width: no word", 0, 0, 2, -150, "02"},
        {"50 percent", 0, 0, 2, -50, "82 8032"},
        {"1 percent", 0, 0, 2, -1, "82 8001"},
        {"size 20 gives 15", 0, 0, 20, -100, "0F"},
        {"negative size gives 2", 0, 0, -3, -100, "02"},
        {"300 pixels, right, no shade", 1, 1, 4, 300, "B4 012C"},
        {"5000 pixels cut to 4095, left", 2, 0, 1, 5000, "C1 0FFF"},
        {"0 pixels", 0, 0, 0, 0, "80 0000"},
    };
    for (const Case& c : cases) {
        test::RecordFixture f;
        const std::vector<std::string> r = objects(f, ruleItem(7, c.align, c.noShade, c.size, c.width));
        const std::string fw = hex(c.flagsAndWord);
        EXPECT_EQ(r, (std::vector<std::string>{hex("0000 0000 0001 0007 01") + fw})) << c.what;
    }
}

TEST(ObjectRecords, ImagesOnlyWhenConvertedOrADuplicateWithTheirBlocksAfterTheWords) {
    test::RecordFixture f;
    ImageRef converted;
    converted.position = 5, converted.align = 1, converted.border = 2, converted.dataOffset = 400;
    converted.width = 40, converted.height = 30, converted.number = 0;
    ImageRef failed;
    failed.position = 6;
    ImageRef duplicate = converted;
    duplicate.position = 9, duplicate.align = 7, duplicate.border = 0, duplicate.dataOffset = 0;
    duplicate.duplicateOf = 0;
    // The rule keeps its place between the images. The first image's flags are 0x80 + 8 for border
    // 2 + 1 for align 1 = 0x89; alignment 7 comes out as 2, giving 0x82. The repeat gets in
    // because its duplicateOf is stream offset 0, where the converted reference lies; the failed
    // one at 6 is left out.
    const std::vector<std::string> r =
        objects(f, imageRefItem(converted) + imageRefItem(failed) + ruleItem(8, 0, 0, 2, -10) +
                       imageRefItem(duplicate) + test::imageDataItem(40, 30, 0, std::string(300, 'x')) +
                       pageEndItem(10));
    // Three entries: image, rule, image; words: block 0 at 6 + 12 + 6 = 24, rule 0x800A, block 1 at 32.
    EXPECT_EQ(r,
              (std::vector<std::string>{hex("0000 0000 0003 0005 0008 0009 03 01 03 89 82 82 0018 800A 0020"
                                            "0008 0028 001E 0000 0008 0028 001E 0000")}));
    EXPECT_EQ(f.job.objectCount, 1u);
}

TEST(ObjectRecords, FillersBridgeGapsOver65536) {
    test::RecordFixture f;
    // An entry stores only the low half of its position, and a low half that does not rise stands
    // for one step of the high half. A wider gap would lose steps, so fillers of kind 0 take them
    // one by one. Here the high halves run 0, 1, 2, 3, 3, 4, which ends at the 4 in the header.
    const uint32_t far = 3 * 65536 + 5 + 10;
    const std::vector<std::string> r = objects(
        f, ruleItem(10, 0, 0, 2, -100) + ruleItem(far, 0, 0, 2, -100) + ruleItem(far + 65536, 0, 0, 2, -100));
    // 10, fillers at 65546, 131082, 196618, then 196623; and 262159, exactly
    // 65536 later, without one.
    EXPECT_EQ(r,
              (std::vector<std::string>{hex("0000 0004 0006 000A 000A 000A 000A 000F 000F 01 00 00 00 01 01 "
                                            "02 00 00 00 02 02")}));
}

TEST(ObjectRecords, The257thEntryStartsARecordWithItsOwnHighHalf) {
    test::RecordFixture f;
    std::string items;
    // Without words an entry takes four bytes: low half, kind and flags. The last rule is at 70768
    // = 65536 + 0x1470, so its record must name the high half 1 itself and cannot lean on the
    // record before.
    for (uint32_t k = 0; k < 257; ++k) items += ruleItem(70000 + 3 * k, 0, 0, 2, -100);
    const std::vector<std::string> r = objects(f, items);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].size(), 6u + 4 * 256);
    EXPECT_EQ(r[1], hex("0001 0001 0001") + hex("1470 01 02"));  // 70768
}

std::vector<std::string> pageTable(test::RecordFixture& f, const std::string& items, uint32_t* pages) {
    RecordWriter w = f.writer();
    EXPECT_TRUE(encodePageTable(f.cb, f.input(items), &w, pages));
    return f.records();
}

TEST(PageTableRecords, ListsTheStartAndEveryPageEnd) {
    struct Case {
        const char* what;
        std::vector<uint32_t> ends;
        uint32_t pages;
        std::vector<std::string> records;
    };
    // The header holds the high halves of the start and the last end, the first page number, one
    // less than the page count in these cases, and the number of words after it. A far end is
    // written as the previous low half again, then its own high and low half: 70100 after 100
    // gives 0064 0001 11D4. A repeated low half announces that form, so a repeated end cannot be
    // listed.
    const std::vector<Case> cases = {
        {"one page: no record", {120}, 1, {}},
        {"no page", {}, 0, {}},
        {"three pages", {100, 250, 400}, 3, {hex("0000 0000 0000 0002 0004 0000 0064 00FA 0190")}},
        {"an end at 0 and a repeated end are ignored",
         {0, 100, 100, 250},
         2,
         {hex("0000 0000 0000 0001 0003 0000 0064 00FA")}},
        {"an end 65536 or more later takes three words",
         {100, 100 + 70000, 100 + 70000 + 65536, 100 + 70000 + 65537},
         4,
         {hex("0000 0002 0000 0003 0009 0000 0064 0064 0001 11D4 11D4 0002 11D4 11D5")}},
    };
    for (const Case& c : cases) {
        test::RecordFixture f;
        std::string items = test::item(3, 1);  // a rule in between changes nothing
        for (uint32_t e : c.ends) items += pageEndItem(e);
        // No case expects 99, so a count the encoder leaves unset shows, even where it should be
        // 0.
        uint32_t pages = 99;
        EXPECT_EQ(pageTable(f, items, &pages), c.records) << c.what;
        EXPECT_EQ(pages, c.pages) << c.what;
        EXPECT_EQ(f.job.pageTableCount, c.records.size()) << c.what;
    }
}

TEST(PageTableRecords, LongTablesContinueFromTheLastEndOfTheRecordBefore) {
    test::RecordFixture f;
    std::string items;
    std::vector<uint32_t> ends;
    for (uint32_t k = 1; k <= 600; ++k)
        ends.push_back(k * 1000 + (k > 300 ? 100000 : 0));  // one step of 101000
    for (uint32_t e : ends) items += pageEndItem(e);
    uint32_t pages = 0;
    const std::vector<std::string> r = pageTable(f, items, &pages);
    EXPECT_EQ(pages, 600u);
    ASSERT_EQ(r.size(), 3u);
    // These carry over from record to record, so a page lost or listed twice at a boundary makes
    // the decoded ends differ. The first record covers pages 0 to 254.
    uint32_t start = 0, firstNumber = 0;
    std::vector<uint32_t> decoded;
    for (size_t k = 0; k < r.size(); ++k)
        ASSERT_EQ(test::decodePageTableRecord(r[k], k == 0, &start, &firstNumber, &decoded), "") << k;
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(decoded, ends);
    EXPECT_EQ(test::be16(r[1], 4), 255u);  // first page number of the second record
}

TEST(ImageRecords, OneRecordPerImageDataItemFromTheFirst) {
    test::RecordFixture f;
    ImageRef ref;
    ref.dataOffset = 1;
    std::string big(1300, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const std::string before = imageRefItem(ref) + pageEndItem(50);
    const std::string items =
        before + test::imageDataItem(8, 2, 0, "AB") + test::imageDataItem(9, 9, 1, big) + pageEndItem(60);
    RecordWriter w = f.writer();
    ASSERT_TRUE(encodeImages(f.cb, f.input(items), static_cast<int32_t>(before.size()), &w));
    EXPECT_EQ(f.records(), (std::vector<std::string>{hex("0201") + "AB", hex("0201") + big}));
    EXPECT_EQ(f.job.imageCount, 2u);
}

TEST(ImageRecords, NoneWithoutImageData) {
    test::RecordFixture f;
    RecordWriter w = f.writer();
    // A start of -1 says that no image data was stored. The encoder goes by that offset and does
    // not search the stream, so the item in it yields no record.
    ASSERT_TRUE(encodeImages(f.cb, f.input(test::imageDataItem(8, 2, 0, "AB")), -1, &w));
    EXPECT_TRUE(f.records().empty());
}

// A payload length that would carry the walk past the range of a file
// fails it; it must not wrap around into the middle of an entry.
TEST(ItemEncoders, APayloadLengthBeyondAnyFileFailsTheWalk) {
    std::string corrupt = test::item(5, 1);
    // Byte 8 holds the payload length. With the 44 header bytes added in 32 bits, 0xFFFFFFF0 would
    // wrap to 28 and put the next item inside this one's header.
    put(corrupt, 8, 0xFFFFFFF0, 4);
    const std::string items =
        ruleItem(1, 0, 0, 2, -100) + pageEndItem(3) + corrupt + ruleItem(9, 0, 0, 2, -100);
    test::RecordFixture f;
    RecordWriter w = f.writer();
    uint32_t pages;
    EXPECT_FALSE(encodeObjects(f.cb, f.input(items), &w));
    EXPECT_FALSE(encodePageTable(f.cb, f.input(items), &w, &pages));
    EXPECT_FALSE(encodeImages(f.cb, f.input(items), 0, &w));
}

TEST(ItemEncoders, EveryHostFaultFailsCleanly) {
    ImageRef ref;
    ref.dataOffset = 1;
    std::string items;
    // Positions 200000 apart need fillers between rules and three words per page end, so both
    // tables run over several records and a fault can strike in a later one too.
    for (uint32_t k = 0; k < 300; ++k)
        items += ruleItem(200000 * k, 0, 0, 2, -100) + pageEndItem(200000 * k + 9);
    const uint32_t first = static_cast<uint32_t>(items.size());
    items += test::imageDataItem(9, 9, 0, std::string(1300, 'z')) + imageRefItem(ref);
    FileHandle in = nullptr;
    auto setup = [&](test::RecordFixture& f) { in = f.input(items); };
    test::sweepEncoderFaults(setup, [&](test::RecordFixture& f) {
        RecordWriter w = f.writer();
        return encodeObjects(f.cb, in, &w);
    });
    test::sweepEncoderFaults(setup, [&](test::RecordFixture& f) {
        RecordWriter w = f.writer();
        uint32_t pages;
        return encodePageTable(f.cb, in, &w, &pages);
    });
    test::sweepEncoderFaults(setup, [&](test::RecordFixture& f) {
        RecordWriter w = f.writer();
        return encodeImages(f.cb, in, static_cast<int32_t>(first), &w);
    });
}

}  // namespace
}  // namespace norvo
