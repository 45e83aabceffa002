/*
 * Covers subscriptions from creation to clean-up: subjects push values to subscribers, operators
 * wrap that flow, and the Disposable returned by subscribe() ends it. Subscriptions end when their
 * Disposable is disposed, replaced or destroyed, so the tests keep each one in a variable or a
 * bag. Plain subjects deliver inside onNext(), while observeOnMain() and interval() deliver
 * through the main run loop and need the virtual clock to move them on.
 */
#include "foundation/reactive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/run_loop.h"

using namespace foundation;

TEST(DisposableTest, RunsItsCleanUpOnceAndOnDestruction) {
    int calls = 0;
    {
        Disposable d([&] { ++calls; });
        EXPECT_FALSE(d.isDisposed());
        d.dispose();
        d.dispose();
        EXPECT_TRUE(d.isDisposed());
    }
    EXPECT_EQ(calls, 1);
    {
        Disposable d([&] { ++calls; });
        // The move hands the clean-up over and leaves d empty, so two destructors run at the end
        // of the block but the count rises only from 1 to 2.
        Disposable moved = std::move(d);
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(calls, 2);
    Disposable target([&] { ++calls; });
    // The old clean-up takes the count from 2 to 3. The new one, which adds 10, runs only when
    // target is destroyed, after the check.
    target = Disposable([&] { calls += 10; });  // the replaced one is disposed
    EXPECT_EQ(calls, 3);
}

TEST(DisposeBagTest, DisposesEverythingItHolds) {
    PublishSubject<int> subject;
    std::vector<int> seen;
    {
        DisposeBag bag;
        // The bag takes over the temporary Disposable, which would otherwise be destroyed at the
        // end of this statement and end the subscription at once.
        subject.subscribe([&](int v) { seen.push_back(v); }).disposedBy(bag);
        subject.subscribe([&](int v) { seen.push_back(v * 10); }).disposedBy(bag);
        EXPECT_EQ(bag.size(), 2u);
        subject.onNext(1);
    }
    subject.onNext(2);
    EXPECT_EQ(seen, (std::vector<int>{1, 10}));
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(PublishSubjectTest, DeliversOnlyValuesEmittedAfterSubscribing) {
    PublishSubject<std::string> subject;
    subject.onNext("before");
    std::vector<std::string> seen;
    auto d = subject.subscribe([&](const std::string& s) { seen.push_back(s); });
    subject.onNext("a");
    subject.onNext("b");
    d.dispose();
    subject.onNext("after");
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

TEST(BehaviorSubjectTest, ReplaysTheCurrentValueAndKeepsIt) {
    BehaviorSubject<int> subject(7);
    EXPECT_EQ(subject.value(), 7);
    std::vector<int> first, second;
    // The current value, 7, is delivered during subscribe() itself.
    auto d1 = subject.subscribe([&](int v) { first.push_back(v); });
    subject.onNext(8);
    auto d2 = subject.subscribe([&](int v) { second.push_back(v); });
    subject.onNext(9);
    EXPECT_EQ(first, (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(second, (std::vector<int>{8, 9}));
    EXPECT_EQ(subject.value(), 9);
}

TEST(OperatorsTest, MapFilterAndDistinctUntilChangedCompose) {
    BehaviorSubject<int> subject(1);
    std::vector<std::string> seen;
    auto d = subject.filter([](int v) { return v >= 0; })
                 .map([](int v) { return v / 2; })
                 .distinctUntilChanged()
                 .map([](int v) { return "#" + std::to_string(v); })
                 .subscribe([&](const std::string& s) { seen.push_back(s); });
    // The initial 1 halves to 0 and gives "#0"; the next 1 repeats it. 2 gives "#1", and 3 halves
    // to 1 again. -4 is filtered out before the comparison, so the 3 after it is still a repeat. 4
    // gives "#2", and 5 and 4 both halve to 2.
    for (int v : {1, 2, 3, -4, 3, 4, 5, 4}) subject.onNext(v);
    EXPECT_EQ(seen, (std::vector<std::string>{"#0", "#1", "#2"}));
}

TEST(OperatorsTest, DistinctUntilChangedKeepsStatePerSubscription) {
    PublishSubject<int> subject;
    auto distinct = subject.distinctUntilChanged();
    std::vector<int> a, b;
    auto da = distinct.subscribe([&](int v) { a.push_back(v); });
    subject.onNext(1);
    auto db = distinct.subscribe([&](int v) { b.push_back(v); });
    // The same value is a repeat for the first subscriber but the first one for the second, so
    // only b records it.
    subject.onNext(1);
    subject.onNext(2);
    EXPECT_EQ(a, (std::vector<int>{1, 2}));
    EXPECT_EQ(b, (std::vector<int>{1, 2}));
}

TEST(SubjectTest, SubscriberMayDisposeItselfAndOthersDuringDelivery) {
    PublishSubject<int> subject;
    std::vector<std::string> seen;
    // Declared ahead of the callbacks, which capture them by reference and dispose or assign them
    // during delivery.
    Disposable self, other, extra;
    self = subject.subscribe([&](int v) {
        seen.push_back("self" + std::to_string(v));
        self.dispose();
        other.dispose();
    });
    other = subject.subscribe([&](int v) { seen.push_back("other" + std::to_string(v)); });
    auto late = subject.subscribe([&](int v) {
        seen.push_back("late" + std::to_string(v));
        // Subscribing during delivery joins from the next value on.
        if (!extra.isDisposed()) return;
        // An empty Disposable counts as disposed, so value 1 gets as far as this line, and value 2
        // returns early because extra is then live.
        extra = subject.subscribe([&](int w) { seen.push_back("extra" + std::to_string(w)); });
    });
    subject.onNext(1);
    subject.onNext(2);
    // On value 1, self removes itself and other before other's turn, and extra joins too late to
    // hear it. On value 2 only late and extra remain, which also accounts for the count of 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"self1", "late1", "late2", "extra2"}));
    EXPECT_EQ(subject.subscriberCount(), 2u);
}

TEST(SubjectTest, DisposingAfterTheSubjectIsGoneIsSafe) {
    Disposable d;
    {
        PublishSubject<int> subject;
        // The handle outlives the subject here, so its clean-up has to cope with the subject being
        // gone.
        d = subject.subscribe([](int) {});
    }
    d.dispose();
    EXPECT_TRUE(d.isDisposed());
}

TEST(SubjectTest, EmissionFromWorkerThreadsWhileSubscribing) {
    BehaviorSubject<int> subject(0);
    std::atomic<int> total{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> emitters;
    for (int t = 0; t < 3; ++t) {
        emitters.emplace_back([&] {
            for (int i = 1; i <= 2000; ++i) subject.onNext(i);
        });
    }
    std::thread subscriber([&] {
        while (!stop.load()) {
            // Disposed at the end of each pass, so subscribing, replay and removal keep
            // overlapping with the three emitters.
            auto d = subject.subscribe([&](int) { total.fetch_add(1); });
        }
    });
    auto steady = subject.subscribe([&](int) { total.fetch_add(1); });
    for (auto& t : emitters) t.join();
    // Set only after the emitters are joined, so the subscriber keeps going for as long as values
    // are being emitted.
    stop.store(true);
    subscriber.join();
    EXPECT_EQ(subject.value() >= 1, true);
    EXPECT_GE(total.load(), 1);
}

TEST(SubjectTest, BehaviorReplayNeverDeliversAnOlderValueAfterANewerOne) {
    // Whether the subscription lands in the middle of the emissions depends on thread timing, so
    // many rounds are played.
    for (int round = 0; round < 200; ++round) {
        BehaviorSubject<int> subject(0);
        std::vector<int> seen;
        std::mutex m;
        std::thread emitter([&] {
            for (int i = 1; i <= 20; ++i) subject.onNext(i);
        });
        auto d = subject.subscribe([&](int v) {
            std::lock_guard lock(m);
            seen.push_back(v);
        });
        emitter.join();
        std::lock_guard lock(m);
        // One thread emits 1 to 20 in rising order, so a step back or a repeated value could only
        // come from the replay of the current value. The strict comparison catches both.
        for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
    }
}

TEST(ObserveOnMainTest, DeliversThroughTheMainRunLoopAndStopsAfterDisposal) {
    VirtualClock clock;
    PublishSubject<int> subject;
    std::vector<int> seen;
    std::atomic<bool> onMain{true};
    auto d = subject.observeOnMain().subscribe([&](int v) {
        if (!RunLoop::isMainThread()) onMain = false;
        seen.push_back(v);
    });
    std::thread worker([&] { subject.onNext(1); });
    worker.join();
    // Emitted on the main thread, yet still posted to the loop rather than delivered directly;
    // that keeps it behind the worker's 1.
    subject.onNext(2);
    EXPECT_TRUE(seen.empty());
    clock.runPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    subject.onNext(3);
    d.dispose();  // already posted, but must not arrive
    clock.runPending();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onMain.load());
}

TEST(IntervalTest, TicksOnTheVirtualClockUntilDisposed) {
    VirtualClock clock;
    std::vector<std::pair<std::int64_t, double>> ticks;
    auto d = Observable<std::int64_t>::interval(0.5).subscribe(
        [&](std::int64_t n) { ticks.emplace_back(n, clock.now()); });
    clock.advance(0.4);
    EXPECT_TRUE(ticks.empty());
    // 0.4 + 1.1 brings the clock to 1.5, so ticks 0, 1 and 2 arrive at 0.5, 1.0 and 1.5.
    clock.advance(1.1);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0], std::make_pair(std::int64_t(0), 0.5));
    EXPECT_EQ(ticks[2], std::make_pair(std::int64_t(2), 1.5));
    d.dispose();
    clock.advance(5.0);
    EXPECT_EQ(ticks.size(), 3u);
    // Disposal also has to take the timer out of the loop, not just silence it.
    EXPECT_EQ(RunLoop::main().pendingCount(), 0u);
}

TEST(IntervalTest, KeepsTickingWhileTheLoopTracksEvents) {
    VirtualClock clock;
    int ticks = 0;
    auto d = Observable<std::int64_t>::interval(1.0).subscribe([&](std::int64_t) { ++ticks; });
    RunLoop::main().setMode(RunLoopMode::EventTracking);
    clock.advance(2.0);
    // The main loop is shared between tests, so its mode is put back.
    RunLoop::main().setMode(RunLoopMode::Default);
    EXPECT_EQ(ticks, 2);
}
