// All encoders in their order over one set of working files, assembled into
// a document and read back whole.
#include <gtest/gtest.h>

#include <memory>

#include "engine/assembly/bookmark_records.h"
#include "engine/assembly/external_names.h"
#include "engine/assembly/formatting_records.h"
#include "engine/assembly/image_records.h"
#include "engine/assembly/link_records.h"
#include "engine/assembly/object_records.h"
#include "engine/assembly/page_table_records.h"
#include "engine/assembly/text_format_records.h"
#include "engine/container/document.h"
#include "engine/html/parse_context.h"
#include "tests/assembly/record_fixture.h"

namespace norvo {
namespace {

using namespace test;

// Bits of a link entry's flags, which can be combined: the contents entry below carries both, 1 |
// 8 = 9.
constexpr uint8_t kResolved = 1, kDocument = 8;

// The working files for three short pages, with positions looked up in the text instead of written
// as numbers. The pages start at 0, 14 and 26 and the text ends at 37. at() gives the first match
// and does not check for a miss, so a word passed to it must occur in the text.
struct Pages {
    std::string text = "Hello one two\nTarget here\nthird page\n";
    uint32_t at(const char* s) const { return static_cast<uint32_t>(text.find(s)); }
    std::string styles, links, pages, items;
    int32_t firstImageData = -1;

    Pages() {
        StyleRecord bold = defaultStyle();
        bold.bold = 1;
        StyleRecord link = defaultStyle();
        link.underline = 2;
        // A style holds from its position to the next entry, so bold covers 6 to 9 and the
        // underline 10 to 13. The last entry, at the text's end, closes the final run.
        styles = styleEntry(at("one"), bold) + styleEntry(at(" two"), defaultStyle()) +
                 styleEntry(at("two"), link) + styleEntry(at("\nTarget"), defaultStyle()) +
                 styleEntry(at("Target"), defaultStyle()) + styleEntry(at("third"), defaultStyle()) +
                 styleEntry(static_cast<uint32_t>(text.size()), defaultStyle());
        // index.htm, then b.htm (loaded), then norvo:Other (a separate document).
        const std::string p0 = pageEntry(0, 0, "c:\\s\\index.htm"), p1 = pageEntry(0, 0, "c:\\s\\b.htm");
        // The first field of a page entry holds the offset of the next one, and -1 ends the chain.
        // Entry sizes depend on the names, so the offsets are computed from the built entries and
        // then written over the zeros. Field 24 of the second entry gets its page's text position,
        // 14.
        const uint32_t o1 = static_cast<uint32_t>(p0.size()), o2 = o1 + static_cast<uint32_t>(p1.size());
        std::string e0 = p0, e1 = p1;
        put(e0, 0, o1, 4);
        put(e1, 0, o2, 4);
        put(e1, 24, at("Target"), 4);
        const std::string l0 = linkEntry(at("two"), at("two") + 3, at("Target"), kResolved, "c:\\s\\b.htm");
        const std::string l1 = linkEntry(at("here"), at("here") + 4, 0, 0, "norvo:Other", "part");
        // Covers no text, 0 to 0, as it is a contents entry: it must come back as the document
        // bookmark Third and not as a link.
        const std::string l2 = linkEntry(0, 0, at("third"), kResolved | kDocument, "c:\\s\\c.htm", "Third");
        links = l0 + l1 + l2;
        // The size of l0 is the offset of l1 in the link file, where this external page's link is
        // found. Putting another link before l1 would need a new offset here.
        pages = e0 + e1 + pageEntry(-1, -2, "norvo:Other", static_cast<int32_t>(l0.size()), 1);
        ImageRef image;
        image.position = at("here"), image.dataOffset = 1, image.width = 3, image.height = 1;
        items = ruleItem(at("Target"), 0, 0, 2, -50) + pageEndItem(at("Target")) + imageRefItem(image) +
                pageEndItem(at("third"));
        // Taken before the image data is appended, so it is the offset of that data. The last page
        // end follows the data, so an encoder that walks the items has to step over it to count
        // the third page.
        firstImageData = static_cast<int32_t>(items.size());
        items += imageDataItem(3, 1, 0, hex("0003 0001 0002 0000 0000 0000 0000 0000 5FFF")) +
                 pageEndItem(static_cast<uint32_t>(text.size()));
    }
};

TEST(DocumentRecords, EveryKindReadsBackFromTheAssembledDocument) {
    RecordFixture f;
    Pages site;
    FileHandle styles = f.input(site.styles), links = f.input(site.links), pages = f.input(site.pages),
               items = f.input(site.items);
    // All encoders share this writer, so their records lie in call order, and the document's
    // groups must follow in that same order. The page count is known only once the page table is
    // encoded, and the job needs it before the records are appended.
    RecordWriter w = f.writer();
    uint32_t pageCount = 0;
    ASSERT_TRUE(encodeTextFormats(f.cb, styles, &w));
    ASSERT_TRUE(encodeExternalNames(f.cb, pages, links, &w));
    ASSERT_TRUE(encodeLinks(f.cb, links, &w));
    ASSERT_TRUE(encodeObjects(f.cb, items, &w));
    ASSERT_TRUE(encodePageTable(f.cb, items, &w, &pageCount));
    f.job.pageCount = pageCount;
    ASSERT_TRUE(encodeBookmarks(f.cb, links, 0, 1, &w));
    ASSERT_TRUE(encodeImages(f.cb, items, site.firstImageData, &w));

    const uint32_t extra = RecordWriter::recordTotal(f.job);
    // The index holds four bytes for each record: seven records here, 28 bytes.
    EXPECT_EQ(extra * 4, f.host.contents(f.index).size());
    FileHandle text = f.input(site.text), scratch = f.input("");
    FileHandle out = f.cb->open(f.cb->userData, "out.pdb", 1);
    // The number of extra records is passed in before they are appended, because the record list
    // stands ahead of the text in the file.
    ASSERT_EQ(assembleTextPart(f.cb, text, scratch, out, "site", 4096, 8, extra, 0), StepResult::Done);
    ASSERT_EQ(appendRecords(f.cb, f.stream, f.index, out, extra, f.job), StepResult::Done);
    ASSERT_TRUE(finishDocument(f.cb, out, 0, 0));
    f.cb->close(f.cb->userData, out);

    const ReadDocument d = readDocument(f.host.file("out.pdb"));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.text, site.text);
    EXPECT_EQ(d.linkTargetText("two", 6), "Target");
    const LinkSpan* external = d.linkOver("here");
    ASSERT_NE(external, nullptr);
    // The link has a fragment, so it refers to the second name, part, and not to the document's
    // own name. The names are kept without their norvo: prefix.
    EXPECT_EQ(external->target, externalReference(0, 2));
    EXPECT_EQ(d.externalNames, (std::vector<std::string>{"Other", "part"}));
    // Both runs share the low bits 3 of the default style. Bold adds 0x20 and the link's underline
    // adds 0x80.
    EXPECT_EQ(d.runAt(site.at("one"))->attributes, 0x23);
    EXPECT_EQ(d.runAt(site.at("two"))->attributes, 0x83);
    EXPECT_EQ(d.runAt(site.at("third"))->end, site.text.size());
    const std::vector<ObjectEntry> objects = d.realObjects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(d.textAt(objects[0].position, 6), "Target");
    // The rule's width of -50 comes back as the high bit 0x8000 with 50, or 0x32, below it.
    EXPECT_EQ(objects[0].word, 0x8032);
    EXPECT_EQ(d.textAt(objects[1].position, 4), "here");
    ASSERT_EQ(d.images.size(), 1u);
    // The row byte 0x5F starts with the bits 0, 1, 0, so only the middle of the three pixels is
    // set; the ones after them are padding.
    EXPECT_TRUE(d.images[0].pixel(1, 0));
    EXPECT_FALSE(d.images[0].pixel(0, 0));
    EXPECT_EQ(d.header.pageCount, 3u);
    EXPECT_EQ(d.pageEnds, (std::vector<uint32_t>{site.at("Target"), site.at("third"),
                                                 static_cast<uint32_t>(site.text.size())}));
    EXPECT_EQ(d.pages(), (std::vector<std::string>{"Hello one two\n", "Target here\n", "third page\n"}));
    ASSERT_EQ(d.documentBookmarks.size(), 1u);
    EXPECT_EQ(d.documentBookmarks[0].name, "Third");
    EXPECT_EQ(d.textAt(d.documentBookmarks[0].target, 5), "third");
    EXPECT_FALSE(d.hasGlobalBookmarks);
}

// The context fields the encoders read, over the site's working files.
struct Encoding {
    std::unique_ptr<ParseContext> c = std::make_unique<ParseContext>();
    // Points the context and the job at the fixture's host and streams. The two counts and the
    // image offset must agree with the files in site, since they are set by hand here and not
    // derived from them.
    void setUp(RecordFixture& f, const Pages& site) {
        c->host = f.cb;
        c->text.styleStream = f.input(site.styles);
        c->registry.linkStream = f.input(site.links);
        c->registry.pageStream = f.input(site.pages);
        c->items.itemStream = f.input(site.items);
        c->registry.externalDocCount = 1;
        c->registry.documentLinkCount = 1;
        c->items.firstImageDataOffset = site.firstImageData;
        f.job.host = f.cb;
        f.job.recordStream = f.stream;
        f.job.recordIndex = f.index;
    }
};

TEST(FormattingRecords, RunsTheEncodersInOrderWithTheirPercentages) {
    RecordFixture single;
    Pages site;
    RecordWriter w = single.writer();
    uint32_t pageCount = 0;
    {
        Encoding e;
        e.setUp(single, site);
        // Runs the encoders one by one to get the expected bytes; the combined call below must
        // write exactly the same records.
        ASSERT_TRUE(encodeTextFormats(single.cb, e.c->text.styleStream, &w) &&
                    encodeExternalNames(single.cb, e.c->registry.pageStream, e.c->registry.linkStream, &w) &&
                    encodeLinks(single.cb, e.c->registry.linkStream, &w) &&
                    encodeObjects(single.cb, e.c->items.itemStream, &w) &&
                    encodePageTable(single.cb, e.c->items.itemStream, &w, &pageCount) &&
                    encodeBookmarks(single.cb, e.c->registry.linkStream, 0, 1, &w) &&
                    encodeImages(single.cb, e.c->items.itemStream, site.firstImageData, &w));
    }
    RecordFixture f;
    Encoding e;
    e.setUp(f, site);
    ASSERT_EQ(encodeFormattingRecords(e.c.get(), &f.job), StepResult::Done);
    EXPECT_EQ(f.records(), single.records());
    EXPECT_EQ(f.job.pageCount, 3u);
    EXPECT_EQ(f.job.textFormatCount, 1u);
    EXPECT_EQ(f.job.externalNameCount, 1u);
    EXPECT_EQ(f.job.linkCount, 1u);
    EXPECT_EQ(f.job.objectCount, 1u);
    EXPECT_EQ(f.job.pageTableCount, 1u);
    EXPECT_EQ(f.job.hasGlobalBookmarks, 0);
    EXPECT_EQ(f.job.hasDocumentBookmarks, 1);
    EXPECT_EQ(f.job.imageCount, 1u);
    std::vector<int32_t> percents;
    for (const ProgressEvent& p : f.host.progress) {
        EXPECT_EQ(p.kind, Percent);
        percents.push_back(p.percent);
    }
    EXPECT_EQ(percents, (std::vector<int32_t>{40, 50, 65, 80, 90, 95, 100}));
}

TEST(FormattingRecords, WithoutNorvoPagesThereAreNoExternalNames) {
    RecordFixture f;
    Pages site;
    Encoding e;
    e.setUp(f, site);
    // The page file still lists the norvo: page; only the count says there is none, and the names
    // must be skipped on that alone.
    e.c->registry.externalDocCount = 0;
    ASSERT_EQ(encodeFormattingRecords(e.c.get(), &f.job), StepResult::Done);
    EXPECT_EQ(f.job.externalNameCount, 0u);
    EXPECT_EQ(f.job.linkCount, 1u);  // the norvo: link stays unresolved and is left out
}

TEST(FormattingRecords, ACancelStopsAfterTheRecordsWrittenSoFar) {
    // Records written when each report cancels: text format, external name,
    // link, object, page table, bookmark, image.
    const uint32_t written[] = {1, 2, 3, 4, 5, 6, 7};
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        RecordFixture f;
        Pages site;
        Encoding e;
        e.setUp(f, site);
        // Each encoder writes one record here and then reports, so cancelling at report 3 leaves
        // the text format, external name and link records. Report 7 comes after the last record,
        // yet the result is still Canceled.
        f.host.cancelAtProgress = n;
        EXPECT_EQ(encodeFormattingRecords(e.c.get(), &f.job), StepResult::Canceled);
        EXPECT_EQ(RecordWriter::recordTotal(f.job), written[n - 1]);
    }
}

TEST(FormattingRecords, EveryHostFaultFailsCleanly) {
    Pages site;
    std::unique_ptr<Encoding> e;
    sweepEncoderFaults(
        [&](RecordFixture& f) {
            // The context holds handles of one fixture's host, so each run of the sweep needs a
            // new one. The site is only read and can be shared.
            e = std::make_unique<Encoding>();
            e->setUp(f, site);
        },
        [&](RecordFixture& f) { return encodeFormattingRecords(e->c.get(), &f.job) == StepResult::Done; });
}

}  // namespace
}  // namespace norvo
