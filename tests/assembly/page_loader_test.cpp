// The image pass of the page loader: references to one address found before
// any image is converted.
#include "engine/assembly/page_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/html/working_files.h"
#include "tests/support/fault_sweep.h"

namespace norvo::test {
namespace {

// An ItemStream holding one ImageRefItem per address, with rules before,
// among and after them.
struct ImageReferences {
    TestHost host;
    std::unique_ptr<ParseContext> ctx = std::make_unique<ParseContext>();
    std::vector<uint32_t> refs;

    explicit ImageReferences(const std::vector<std::string>& addresses) {
        const HostCallbacks* cb = host.callbacks();
        ctx->host = cb;
        ctx->items.itemStream = cb->openTemp(cb->userData);
        ctx->items.firstImageOffset = ctx->items.lastImageOffset = ctx->items.firstImageDataOffset = -1;
        EXPECT_TRUE(appendRuleItem(ctx.get(), 0, 0, 0, 2, 100));
        for (size_t i = 0; i < addresses.size(); ++i) {
            uint32_t at = 0;
            EXPECT_TRUE(appendImageRefItem(ctx.get(), static_cast<uint32_t>(i), 0, 0, addresses[i].data(),
                                           static_cast<uint32_t>(addresses[i].size()), &at));
            refs.push_back(at);
            if (i == 1) {
                EXPECT_TRUE(appendRuleItem(ctx.get(), 2, 0, 0, 2, 100));
            }
        }
        EXPECT_TRUE(appendRuleItem(ctx.get(), 9, 0, 0, 2, 100));
    }
    ~ImageReferences() { host.callbacks()->close(host.callbacks()->userData, ctx->items.itemStream); }

    // The duplicateOf field of every reference, as the stream holds it.
    std::vector<int32_t> duplicates() const {
        const std::string s = host.contents(ctx->items.itemStream);
        std::vector<int32_t> out;
        for (uint32_t at : refs) {
            ImageRefItem item;
            std::memcpy(&item, s.data() + at, sizeof item);
            out.push_back(item.duplicateOf);
        }
        return out;
    }
};

// Image addresses compare exactly; addresses of a kind never loaded take no
// part.
const std::vector<std::string> kAddresses = {"a.gif",        "b.gif", "a.gif", "A.gif",
                                             "mailto:a.gif", "b.gif", "a.gif"};

TEST(MarkDuplicateImages, PointsEveryRepeatAtTheFirstReferenceToItsAddress) {
    ImageReferences r(kAddresses);
    ASSERT_TRUE(markDuplicateImages(r.ctx.get(), ""));
    const int32_t a = static_cast<int32_t>(r.refs[0]), b = static_cast<int32_t>(r.refs[1]);
    EXPECT_EQ(r.duplicates(), (std::vector<int32_t>{-1, -1, a, -1, -1, b, a}));
    EXPECT_EQ(r.host.liveBlocks(), 0);
}

// Every host call the pass makes is needed for its answer: whichever fails,
// the pass fails (it never takes an unread reference for a new address) and
// frees its table.
TEST(MarkDuplicateImages, FailsWhenAnyCallOfItsOwnFails) {
    for (const FaultKind& kind : {kAllocFault, kSeekFault, kReadFault}) {
        ImageReferences clean(kAddresses);
        const int before = clean.host.*kind.calls;
        ASSERT_TRUE(markDuplicateImages(clean.ctx.get(), ""));
        const int calls = clean.host.*kind.calls - before;
        ASSERT_GT(calls, 0) << kind.name;
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::string(kind.name) + " call " + std::to_string(n));
            ImageReferences r(kAddresses);
            r.host.*kind.fault = r.host.*kind.calls + n;
            EXPECT_FALSE(markDuplicateImages(r.ctx.get(), ""));
            EXPECT_EQ(r.host.liveBlocks(), 0);
        }
    }
}

}  // namespace
}  // namespace norvo::test
