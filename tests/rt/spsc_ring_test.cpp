#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "rt/spsc_ring.h"

namespace {

struct Entry {
    std::uint64_t n = 0;
    double twice = 0;
};

TEST(SpscRing, EmptyRingPopsNothingAndLeavesTheTargetAlone) {
    rt::SpscRing<Entry, 4> ring;
    EXPECT_TRUE(ring.empty());
    Entry e{9, 18};
    EXPECT_FALSE(ring.pop(e));
    EXPECT_EQ(e.n, 9u);
    EXPECT_EQ(ring.capacity(), 4u);
}

TEST(SpscRing, FullRingRefusesTheNewestUntilOneIsTaken) {
    rt::SpscRing<Entry, 4> ring;
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_TRUE(ring.push({i, 2.0 * double(i)})) << i;
    EXPECT_EQ(ring.size(), 4u);
    EXPECT_FALSE(ring.push({99, 0}));
    Entry e;
    ASSERT_TRUE(ring.pop(e));
    EXPECT_EQ(e.n, 0u);
    EXPECT_TRUE(ring.push({4, 8}));
    EXPECT_FALSE(ring.push({100, 0}));
    std::vector<std::uint64_t> out;
    while (ring.pop(e)) out.push_back(e.n);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{1, 2, 3, 4}));  // the refused ones never appear
    EXPECT_TRUE(ring.empty());
}

// Pushes and pops of varying batch sizes wrap the slots many times over; every value
// comes out once, in order.
TEST(SpscRing, KeepsOrderAcrossManyWrapsWithBatchesOfAnySize) {
    rt::SpscRing<Entry, 5> ring;
    std::uint64_t pushed = 0, popped = 0;
    for (int round = 0; round < 200; ++round) {
        int in = 1 + round % 5, out = 1 + (round * 3) % 5;
        for (int i = 0; i < in && ring.push({pushed, 2.0 * double(pushed)}); ++i) ++pushed;
        Entry e;
        for (int i = 0; i < out && ring.pop(e); ++i) {
            ASSERT_EQ(e.n, popped);
            ASSERT_EQ(e.twice, 2.0 * double(popped));
            ++popped;
        }
        ASSERT_EQ(ring.size(), pushed - popped);
    }
    EXPECT_GT(popped, 100u);
}

// A producer and a consumer on their own threads through a small ring, so both full
// and empty turn up often. Nothing is lost, repeated or reordered. Fixed count.
TEST(SpscRing, TwoThreadsHandOverEveryValueInOrder) {
    constexpr std::uint64_t kValues = 200'000;
    rt::SpscRing<Entry, 8> ring;
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < kValues;) {
            if (ring.push({i, 2.0 * double(i)}))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    std::uint64_t next = 0, wrong = 0;
    while (next < kValues) {
        Entry e;
        if (!ring.pop(e)) {
            std::this_thread::yield();
            continue;
        }
        if (e.n != next || e.twice != 2.0 * double(next)) ++wrong;
        next = e.n + 1;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(ring.empty());
}

}  // namespace
