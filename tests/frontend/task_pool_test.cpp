#include "frontend/task_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace norvo {
namespace {

TEST(JobCount, AcceptsOnlyWholeCountsAndCapsThem) {
    struct Case {
        const char* value;
        std::optional<uint32_t> count;
    };
    const Case cases[] = {
        {"1", 1u},
        {"4", 4u},
        {"32", 32u},
        {"33", 32u},
        {"99999999999999999999", 32u},
        {"007", 7u},
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-2", std::nullopt},
        {"2x", std::nullopt},
        {" 2", std::nullopt},
        {"2.5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseJobCount(c.value), c.count) << (c.value ? c.value : "(null)");
}

struct Slot {
    uint64_t sum = 0;
    int runs = 0;
};

void sumUpTo(void* arg) {
    Slot* s = static_cast<Slot*>(arg);
    for (uint64_t i = 0; i < 100000; ++i) s->sum += i;
    s->runs += 1;
}

// Every task of every batch runs exactly once before the batch returns, on
// batches of every size, one after another through the same pool.
TEST(TaskPool, RunsEveryTaskOnceBeforeReturning) {
    for (uint32_t count : {0u, 1u, 2u, 3u, 31u, 64u, 257u}) {
        std::vector<Slot> slots(count);
        std::vector<void*> args;
        for (auto& s : slots) args.push_back(&s);
        poolRunTasks(nullptr, count, sumUpTo, args.data());
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(slots[i].runs, 1) << count << " " << i;
            EXPECT_EQ(slots[i].sum, 4999950000u) << count << " " << i;
        }
    }
}

void countRun(void* arg) { static_cast<Slot*>(arg)->runs += 1; }

// Batches of tiny tasks back to back, so that threads still leaving one
// batch meet the next: none of them runs a task of a batch twice, misses
// one, or runs one after its batch returned.
TEST(TaskPool, BackToBackBatchesRunEachTaskOnce) {
    std::vector<Slot> slots(40);
    std::vector<void*> args;
    for (auto& s : slots) args.push_back(&s);
    for (uint32_t batch = 0; batch < 3000; ++batch) {
        const uint32_t count = 1 + batch % 40;
        for (uint32_t i = 0; i < count; ++i) slots[i].runs = 0;
        poolRunTasks(nullptr, count, countRun, args.data());
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(slots[i].runs, 1) << batch << " " << i;
    }
}

}  // namespace
}  // namespace norvo
