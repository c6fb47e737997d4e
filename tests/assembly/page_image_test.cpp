// Images inside pages: storing bitmaps in the ItemStream and completing
// their references.
#include "engine/assembly/page_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/host_io.h"
#include "tests/images/raster_fixture.h"
#include "tests/support/fault_sweep.h"

namespace norvo::test {
namespace {

using Grid = std::vector<std::vector<int32_t>>;

// A context with an ItemStream holding one ImageRefItem per address.
struct PageImages {
    RasterFixture f{false};
    std::unique_ptr<ParseContext> ctx = std::make_unique<ParseContext>();
    std::vector<uint32_t> refs;

    explicit PageImages(int count) {
        const HostCallbacks* cb = f.host.callbacks();
        ctx->host = cb;
        ctx->items.itemStream = cb->openTemp(cb->userData);
        // Offset 0 is a valid place in the stream, so -1 has to stand for none yet.
        ctx->items.firstImageOffset = ctx->items.lastImageOffset = ctx->items.firstImageDataOffset = -1;
        for (int i = 0; i < count; ++i) {
            const std::string address = "img" + std::to_string(i) + ".bmp";
            uint32_t at = 0;
            EXPECT_TRUE(appendImageRefItem(ctx.get(), 10 * i, 0, 0, address.data(),
                                           static_cast<uint32_t>(address.size()), &at));
            refs.push_back(at);
        }
    }
    ~PageImages() { f.host.callbacks()->close(f.host.callbacks()->userData, ctx->items.itemStream); }

    std::string stream() const { return f.host.contents(ctx->items.itemStream); }
    ImageRefItem ref(int i) const {
        ImageRefItem item;
        // The string from stream() is a temporary that lives until the end of this statement, long
        // enough for the copy. Copying the bytes out also avoids reading an item through a pointer
        // that may not be aligned.
        std::memcpy(&item, stream().data() + refs[i], sizeof item);
        return item;
    }
    ImageDataItem dataItemBefore(uint32_t dataOffset) const {
        ImageDataItem item;
        std::memcpy(&item, stream().data() + dataOffset - kItemHeaderSize, sizeof item);
        return item;
    }
    // Works on a copy of the reference as the stream holds it now. What storeImage completes must
    // reach the stream at refs[i] to be seen, since the tests read it back with ref() and the copy
    // is dropped here.
    bool store(int i, Raster* r) {
        ImageRefItem item = ref(i);
        return storeImage(ctx.get(), f.host.callbacks(), r, refs[i], &item);
    }
};

TEST(StoreImage, AppendsDataItemsAndCompletesReferencesInImageNumberOrder) {
    PageImages p(3);
    const uint32_t streamEnd = p.ctx->items.itemStreamOffset;
    // At one bit per pixel, 17 pixels need 3 bytes, rounded up to an even 4. Two such rows and the
    // 16 bytes before them make the 24 of the first dataSize. Reference 2 is stored before
    // reference 0, so numbers follow the order of storing and not the order in the stream.
    Raster a = p.f.make(Grid(2, std::vector<int32_t>(17, 0)));
    Raster b = p.f.make({{255, 0, 255}});
    ASSERT_TRUE(p.store(2, &a));
    ASSERT_TRUE(p.store(0, &b));

    const ImageRefItem first = p.ref(2), second = p.ref(0);
    EXPECT_EQ(first.dataOffset, streamEnd + 44);
    EXPECT_EQ(first.dataSize, 16u + 4u * 2u);
    EXPECT_EQ(first.width, 17);
    EXPECT_EQ(first.height, 2);
    EXPECT_EQ(first.imageNumber, 0);
    EXPECT_EQ(second.dataOffset, first.dataOffset + first.dataSize + 44);
    EXPECT_EQ(second.dataSize, 16u + 2u);
    EXPECT_EQ(second.imageNumber, 1);
    EXPECT_EQ(p.ref(1).dataOffset, 0u);   // not converted
    EXPECT_EQ(p.ref(0).duplicateOf, -1);  // the rest of the reference is kept

    // The payload opens with width 3, height 1 and 2 bytes per row, high byte first. White, black,
    // white become the bits 0, 1, 0, and the unused bits of the row are set, which gives 5F FF.
    // The expected string needs its explicit length of 18 because it contains zero bytes.
    const ImageDataItem d = p.dataItemBefore(second.dataOffset);
    EXPECT_EQ(d.position, 0u);
    EXPECT_EQ(d.kind, ItemKind::ImageData);
    EXPECT_EQ(d.payloadLength, 18u);
    EXPECT_EQ(d.size, 18u);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.height, 1);
    EXPECT_EQ(d.imageNumber, 1);
    EXPECT_EQ(p.stream().substr(second.dataOffset),
              std::string("\x00\x03\x00\x01\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x5F\xFF", 18));
    // The second image leaves this at the first data item, the place where encodeImages has to
    // start.
    EXPECT_EQ(p.ctx->items.firstImageDataOffset, static_cast<int32_t>(streamEnd));
    EXPECT_EQ(p.ctx->items.itemStreamOffset, p.stream().size());
    EXPECT_EQ(p.ctx->items.imageNumberCount, 2);
    releaseRaster(&a);
    releaseRaster(&b);
}

TEST(StoreImage, SkipsWhatCannotBeStoredWithoutTakingANumber) {
    PageImages p(1);
    Raster tooBig, r;
    // rowBytes 4000: 17 rows make 68016 bytes.
    ASSERT_TRUE(createRaster(&p.f.ws, &tooBig, 32000, 17));
    ASSERT_TRUE(createRaster(&p.f.ws, &r, 4, 4));
    const uint32_t end = p.ctx->items.itemStreamOffset;
    struct Case {
        Raster* raster;
        uint32_t width, height;
    };
    // A side of 0 or of 32768, one more than a signed 16-bit value can hold, rules an image out,
    // and so does too much data. Skipping counts as success, so store returns true in each case.
    const Case cases[] = {{&r, 0, 4}, {&r, 4, 0}, {&r, 32768, 1}, {&r, 1, 32768}, {&tooBig, 32000, 17}};
    for (const Case& c : cases) {
        const uint32_t w = c.raster->width, h = c.raster->height;
        c.raster->width = c.width;  // only the size is looked at before skipping
        c.raster->height = c.height;
        EXPECT_TRUE(p.store(0, c.raster));
        // The true size goes back at once, because r is stored for real further down.
        c.raster->width = w;
        c.raster->height = h;
    }
    EXPECT_EQ(p.ctx->items.imageNumberCount, 0);
    EXPECT_EQ(p.ctx->items.itemStreamOffset, end);
    EXPECT_EQ(p.ref(0).dataOffset, 0u);

    // Numbers 0 .. 15999; the 16001st image is left out.
    p.ctx->items.imageNumberCount = 15999;
    EXPECT_TRUE(p.store(0, &r));
    EXPECT_EQ(p.ref(0).imageNumber, 15999);
    const uint32_t after = p.ctx->items.itemStreamOffset;
    // A second set is needed because the reference in p is already completed; only an untouched
    // one can show that its dataOffset stays 0.
    PageImages q(1);
    q.ctx->items.imageNumberCount = 16000;
    EXPECT_TRUE(q.store(0, &r));
    EXPECT_EQ(q.ref(0).dataOffset, 0u);
    EXPECT_EQ(q.ctx->items.imageNumberCount, 16000);
    EXPECT_GT(after, end);
    releaseRaster(&tooBig);
    releaseRaster(&r);
}

TEST(NextImageNumber, CountsUpTo15999) {
    ParseContext ctx = {};
    EXPECT_EQ(nextImageNumber(&ctx), 0);
    EXPECT_EQ(nextImageNumber(&ctx), 1);
    // The number returned is the count before it is raised. At 16000 the call answers -1 and
    // leaves the count alone, so asking again cannot push it past the limit.
    ctx.items.imageNumberCount = 15999;
    EXPECT_EQ(nextImageNumber(&ctx), 15999);
    EXPECT_EQ(nextImageNumber(&ctx), -1);
    EXPECT_EQ(nextImageNumber(&ctx), -1);
    EXPECT_EQ(ctx.items.imageNumberCount, 16000);
}

// Whatever write fails, every completed reference points at data that is
// there with its number, and the numbers handed out are the images stored.
TEST(StoreImage, AFailedWriteNeverLeavesAReferenceToMissingData) {
    // Returns nothing, as the ASSERT macros inside it require. The stream is held by a HostFile,
    // so an early return does not leave it open.
    auto run = [](TestHost& host) {
        const HostCallbacks* cb = host.callbacks();
        ParseContext ctx = {};
        ctx.host = cb;
        HostFile stream(cb, cb->openTemp(cb->userData));
        ctx.items.itemStream = stream.get();
        ctx.items.firstImageOffset = ctx.items.lastImageOffset = ctx.items.firstImageDataOffset = -1;
        ImageWorkspace ws{cb, nullptr, 0};
        uint32_t refs[3] = {};
        std::vector<bool> results;
        // The sweep can fail these writes too, and without all three references there is nothing
        // to check.
        for (uint32_t i = 0; i < 3; ++i)
            if (!appendImageRefItem(&ctx, i, 0, 0, "a.gif", 5, &refs[i])) return;
        for (uint32_t i = 0; i < 3; ++i) {
            Raster r;
            // Widths of 9, 10 and 11 tell the images apart, so a reference that points at another
            // image's data is caught below.
            if (!createRaster(&ws, &r, 9 + i, 2)) continue;
            // Built by hand to match what was appended: the address "a.gif" has 5 bytes and the
            // reference is no duplicate.
            ImageRefItem item = {};
            item.kind = ItemKind::ImageRef;
            item.payloadLength = item.addressLength = 5;
            item.duplicateOf = -1;
            results.push_back(storeImage(&ctx, cb, &r, refs[i], &item));
            releaseRaster(&r);
        }
        const std::string s = host.contents(ctx.items.itemStream);
        uint32_t dataItems = 0;
        // Data items begin after the last reference, its 44 header bytes and its 5 address bytes.
        // The walk also stops at itemStreamOffset, because a failed write may leave bytes beyond
        // it that belong to no stored image. Up to there the numbers must run 0, 1, 2 without a
        // gap.
        for (uint32_t at = refs[2] + 44 + 5; at + 44 <= s.size() && at < ctx.items.itemStreamOffset;) {
            ImageDataItem d;
            std::memcpy(&d, s.data() + at, 44);
            ASSERT_EQ(d.kind, ItemKind::ImageData);
            EXPECT_EQ(d.imageNumber, dataItems);
            ++dataItems;
            at += 44 + d.payloadLength;
        }
        EXPECT_EQ(dataItems, ctx.items.imageNumberCount);
        for (uint32_t i = 0; i < 3; ++i) {
            ImageRefItem ref;
            std::memcpy(&ref, s.data() + refs[i], 44);
            // A reference may stay without data after a failure. What may not happen is an offset
            // whose data is cut short or belongs to another number.
            if (ref.dataOffset == 0) continue;
            ASSERT_LE(ref.dataOffset + ref.dataSize, s.size());
            ImageDataItem d;
            std::memcpy(&d, s.data() + ref.dataOffset - 44, 44);
            EXPECT_EQ(d.kind, ItemKind::ImageData);
            EXPECT_EQ(d.imageNumber, ref.imageNumber);
            EXPECT_EQ(d.width, 9 + i);
        }
    };
    TestHost clean;
    run(clean);
    sweepFaults(clean, {kAllocFault, kSeekFault, kWriteFault}, [&](TestHost& host, const FaultKind&, int) {
        run(host);
        EXPECT_EQ(host.leftovers(), "");
    });
}

TEST(ConvertPageImage, SkipsWhatIsNotAnImageAndLeavesNothingOpen) {
    for (int failTemp : {0, 1}) {
        PageImages p(1);
        p.f.host.setFile("page.bmp", "not an image at all, just some text");
        const HostCallbacks* cb = p.f.host.callbacks();
        FileHandle h = cb->open(cb->userData, "page.bmp", 0);
        const int tempsBefore = p.f.host.tempFiles();
        // Call numbers count from 1, so this makes the next openTemp fail; the item stream already
        // has its file.
        if (failTemp) p.f.host.failOpenTemp = p.f.host.openTempCalls + 1;
        ImageRefItem item = p.ref(0);
        // The name ends in .bmp but the content is text, so the content has to decide. Nothing is
        // returned, and the skip shows only in the reference left at 0 and the unchanged number of
        // temporary files.
        convertPageImage(p.ctx.get(), h, p.refs[0], &item);
        EXPECT_EQ(p.ref(0).dataOffset, 0u);
        EXPECT_EQ(p.f.host.tempFiles(), tempsBefore);
        cb->close(cb->userData, h);
    }
}

}  // namespace
}  // namespace norvo::test
