// The host's set of live addresses against std::unordered_set, through
// growth and through the churn of one string made and freed again and
// again (which leaves removed slots behind).
#include "pointer_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace {

using hostsim::detail::PointerSet;

void ExpectSame(const PointerSet& set, const std::unordered_set<const void*>& want,
                const std::vector<int64_t>& pool) {
    ASSERT_EQ(set.size(), want.size());
    for (const int64_t& slot : pool) ASSERT_EQ(set.contains(&slot), want.count(&slot) != 0);
    std::vector<void*> items = set.items();
    std::vector<void*> expected;
    for (const void* p : want) expected.push_back(const_cast<void*>(p));
    std::sort(items.begin(), items.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items, expected);
}

TEST(PointerSet, AgreesWithAHashSetThroughGrowthAndChurn) {
    // Neighbouring 8-byte addresses, as allocations come.
    std::vector<int64_t> pool(5000);
    PointerSet set;
    std::unordered_set<const void*> want;
    EXPECT_FALSE(set.contains(&pool[0]));
    EXPECT_FALSE(set.contains(nullptr));
    set.erase(&pool[0]);   // erasing from an empty set does nothing

    uint32_t x = 12345;
    auto next = [&] { return (x = x * 1103515245u + 12345u) >> 8; };
    // Grows to thousands, then shrinks, then one address in and out.
    for (int round = 0; round < 40000; ++round) {
        const int64_t* p = &pool[next() % pool.size()];
        const bool add = round < 20000 ? next() % 4 != 0 : next() % 4 == 0;
        if (add && !want.count(p)) {
            set.insert(p);
            want.insert(p);
        } else if (!add) {
            set.erase(p);
            want.erase(p);
        }
        if (round % 5000 == 0) ExpectSame(set, want, pool);
    }
    ExpectSame(set, want, pool);
    for (int round = 0; round < 100000; ++round) {
        set.insert(&pool[7]);
        ASSERT_TRUE(set.contains(&pool[7]));
        set.erase(&pool[7]);
        want.erase(&pool[7]);
    }
    ExpectSame(set, want, pool);
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(set.contains(&pool[1]));
    set.insert(&pool[1]);
    EXPECT_TRUE(set.contains(&pool[1]));
}

}  // namespace
