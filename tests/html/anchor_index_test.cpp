#include "engine/html/anchor_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fault_sweep.h"
#include "tests/support/test_host.h"

namespace norvo {
namespace {

using test::TestHost;

bool before(const AnchorKey& a, const AnchorKey& b) {
    return a.nameHash != b.nameHash ? a.nameHash < b.nameHash : a.offset < b.offset;
}

// count keys over `hashes` distinct hashes (so most repeat), added in a
// scrambled order of offsets.
std::vector<AnchorKey> keys(uint32_t count, uint32_t hashes) {
    std::vector<AnchorKey> out;
    uint64_t state = 7;
    for (uint32_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        const uint32_t h = static_cast<uint32_t>(state >> 33) % hashes;
        out.push_back({h * 0x9E3779B1u, static_cast<uint32_t>((i * 40503u) % 65521u) * 12});
    }
    return out;
}

bool build(AnchorIndex* index, const std::vector<AnchorKey>& in) {
    index->open();
    if (!index->available()) return true;
    for (const AnchorKey& k : in)
        if (!index->add(k)) return false;
    return index->finish();
}

// Every key read back in order, and find answering the lower bound of
// every hash present, absent, and at both ends of the range.
void expectSorted(AnchorIndex* index, std::vector<AnchorKey> in) {
    std::sort(in.begin(), in.end(), before);
    ASSERT_EQ(index->count(), in.size());
    for (uint32_t i = 0; i < in.size(); ++i) {
        AnchorKey k;
        ASSERT_TRUE(index->keyAt(i, &k));
        ASSERT_EQ(k.nameHash, in[i].nameHash) << i;
        ASSERT_EQ(k.offset, in[i].offset) << i;
    }
    std::vector<uint32_t> probes = {0, 1, 0xFFFFFFFFu};
    for (const AnchorKey& k : in) probes.insert(probes.end(), {k.nameHash, k.nameHash - 1, k.nameHash + 1});
    for (uint32_t h : probes) {
        const AnchorKey key = {h, 0};
        const auto expected = std::lower_bound(in.begin(), in.end(), key, before) - in.begin();
        uint32_t first = 99;
        ASSERT_TRUE(index->find(h, &first));
        ASSERT_EQ(first, static_cast<uint32_t>(expected)) << "hash " << h;
    }
}

// Block sizes from the smallest (8 keys a run, 4 a cached stretch, 8
// fences, so that large counts need many merge passes and segments longer
// than a stretch) to the default (one run).
TEST(AnchorIndex, KeysComeBackSortedByHashThenOffset) {
    struct Case {
        uint32_t count, hashes, blockBytes;
    };
    for (const Case& c :
         {Case{0, 1, 64}, Case{1, 1, 64}, Case{8, 3, 64}, Case{9, 3, 64}, Case{17, 5, 64}, Case{1000, 50, 64},
          Case{1000, 1000000, 64}, Case{3000, 7, 96}, Case{5000, 100000, kAnchorIndexBlock}}) {
        SCOPED_TRACE(std::to_string(c.count) + " keys, block " + std::to_string(c.blockBytes));
        TestHost host;
        {
            AnchorIndex index(host.callbacks(), c.blockBytes);
            const auto in = keys(c.count, c.hashes);
            ASSERT_TRUE(build(&index, in));
            ASSERT_TRUE(index.available());
            expectSorted(&index, in);
            EXPECT_EQ(host.liveBlocks(), 1);
        }
        EXPECT_EQ(host.leftovers(), "");
    }
}

// A host without the block or the working files leaves the index
// unavailable, which is not a failure.
TEST(AnchorIndex, WithoutRoomTheIndexIsUnavailable) {
    for (int refused : {0, 1, 2}) {
        SCOPED_TRACE(refused == 0 ? "no block" : refused == 1 ? "no file" : "no second file");
        TestHost host;
        if (refused == 0) host.failAlloc = 1;
        if (refused > 0) host.failOpenTemp = refused;
        {
            AnchorIndex index(host.callbacks(), 64);
            ASSERT_TRUE(build(&index, keys(100, 10)));
            EXPECT_FALSE(index.available());
        }
        EXPECT_EQ(host.leftovers(), "");
    }
}

TEST(AnchorIndex, EveryHostFailureFailsCleanly) {
    const auto in = keys(100, 20);
    auto scenario = [&](TestHost& host) {
        AnchorIndex index(host.callbacks(), 64);
        if (!build(&index, in)) return false;
        if (!index.available()) return true;
        for (uint32_t h : {in[0].nameHash, in[50].nameHash, 5u}) {
            uint32_t first = 0;
            AnchorKey k;
            if (!index.find(h, &first) || (first < index.count() && !index.keyAt(first, &k))) return false;
        }
        return true;
    };
    TestHost clean;
    ASSERT_TRUE(scenario(clean));
    test::sweepFaults(
        clean,
        {test::kAllocFault, test::kOpenTempFault, test::kSeekFault, test::kReadFault, test::kWriteFault},
        [&](TestHost& host, const test::FaultKind& kind, int) {
            const bool refusal = kind.fault == &TestHost::failAlloc || kind.fault == &TestHost::failOpenTemp;
            EXPECT_EQ(scenario(host), refusal);
            EXPECT_EQ(host.leftovers(), "");
        });
}

}  // namespace
}  // namespace norvo
