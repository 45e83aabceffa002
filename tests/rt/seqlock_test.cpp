#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "rt/seqlock.h"

namespace {

// Every field carries the same count: a torn read shows up as two that differ. Five
// words, with a field straddling none of them, so a read can tear between any two.
struct Stamp {
    std::array<std::uint64_t, 4> words{};
    std::uint32_t low = 0;
    std::uint32_t again = 0;
    static Stamp of(std::uint64_t n) {
        Stamp s;
        s.words.fill(n);
        s.low = s.again = std::uint32_t(n);
        return s;
    }
    bool whole() const {
        for (auto w : words)
            if (w != words[0]) return false;
        return low == std::uint32_t(words[0]) && again == low;
    }
};

TEST(Seqlock, GivesTheInitialValueUntilTheFirstStoreThenTheLatest) {
    rt::Seqlock<Stamp> lock(Stamp::of(7));
    EXPECT_FALSE(lock.stored());
    EXPECT_EQ(lock.load().words[0], 7u);
    Stamp s;
    ASSERT_TRUE(lock.tryLoad(s));
    EXPECT_EQ(s.low, 7u);

    lock.store(Stamp::of(1));
    lock.store(Stamp::of(2));
    EXPECT_TRUE(lock.stored());
    EXPECT_TRUE(lock.load().whole());
    EXPECT_EQ(lock.load().words[3], 2u);
    ASSERT_TRUE(lock.tryLoad(s));
    EXPECT_EQ(s.again, 2u);
}

TEST(Seqlock, CarriesValuesThatAreNotAWholeNumberOfWords) {
    struct Odd {
        float a = 0, b = 0, c = 0;
    };
    rt::Seqlock<Odd> lock;
    EXPECT_EQ(lock.load().c, 0.f);
    lock.store({1.5f, -2.f, 3.25f});
    Odd o = lock.load();
    EXPECT_EQ(o.a, 1.5f);
    EXPECT_EQ(o.b, -2.f);
    EXPECT_EQ(o.c, 3.25f);
}

// One writer counts up as fast as it can; a reader of each kind checks that every value
// it gets is whole and never older than the one before. Fixed counts, no clocks.
TEST(Seqlock, ReadersNeverSeeATornOrOlderValueWhileTheWriterRuns) {
    constexpr std::uint64_t kStores = 200'000;
    rt::Seqlock<Stamp> lock;
    std::atomic<bool> done{false};

    std::thread writer([&] {
        for (std::uint64_t n = 1; n <= kStores; ++n) lock.store(Stamp::of(n));
        done.store(true, std::memory_order_release);
    });

    std::atomic<std::uint64_t> torn{0}, backwards{0};
    auto check = [&](const Stamp& s, std::uint64_t& last) {
        if (!s.whole()) ++torn;
        if (s.words[0] < last) ++backwards;
        last = s.words[0];
    };
    std::thread spinner([&] {
        std::uint64_t last = 0;
        while (!done.load(std::memory_order_acquire)) check(lock.load(), last);
        // Once the writer is done, the next read sees its last store.
        check(lock.load(), last);
        if (last != kStores) ++backwards;
    });
    std::uint64_t last = 0;
    while (!done.load(std::memory_order_acquire)) {
        Stamp s;
        if (lock.tryLoad(s)) check(s, last);
    }
    writer.join();
    spinner.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(backwards.load(), 0u);
    Stamp s;
    ASSERT_TRUE(lock.tryLoad(s));  // nobody writes now: the first attempt succeeds
    EXPECT_EQ(s.words[0], kStores);
    EXPECT_TRUE(s.whole());
}

}  // namespace
