/*
 * Checks the numbers a Progress derives from its total and completed counts, and which observers
 * hear of each change. An observer is called only when its property really changes, on the thread
 * that made the change, and only while its observation is held. One test walks a single object
 * through a table of states; the other writes to one object from several threads.
 */
#include "foundation/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using foundation::Progress;
using Property = Progress::Property;

TEST(ProgressTest, StatesAndTheChangesEachObserverHears) {
    auto work = Progress::make();
    std::vector<std::string> heard;
    auto fraction = work->observe(Property::fractionCompleted, [&] { heard.push_back("fraction"); });
    auto finished = work->observe(Property::isFinished, [&] { heard.push_back("finished"); });
    auto indeterminate = work->observe(Property::isIndeterminate, [&] { heard.push_back("indeterminate"); });
    struct Step {
        const char* what;
        std::int64_t total, completed;
        double fraction;
        bool indeterminate, finished;
        std::vector<std::string> heard;
    };
    // Rows build on each other, as all act on the same object. "All of four" starts at total 0
    // with 1 completed: setting the total to 4 moves the fraction to 0.25 and ends the
    // indeterminate state, then completing 4 moves it to 1.0 and finishes. That makes two
    // "fraction" entries. "Beyond the total" stays capped at 1.0, so nothing is heard.
    const Step steps[] = {
        {"a total", 4, 0, 0.0, false, false, {"indeterminate"}},
        {"one of four", 4, 1, 0.25, false, false, {"fraction"}},
        {"the same again", 4, 1, 0.25, false, false, {}},
        {"no total any more", 0, 1, 0.0, true, false, {"fraction", "indeterminate"}},
        {"all of four", 4, 4, 1.0, false, true, {"finished", "fraction", "fraction", "indeterminate"}},
        {"beyond the total", 4, 6, 1.0, false, true, {}},
        {"a negative count", 4, -1, 0.0, true, false, {"finished", "fraction", "indeterminate"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        heard.clear();
        if (work->totalUnitCount() != s.total) work->setTotalUnitCount(s.total);
        work->setCompletedUnitCount(s.completed);
        EXPECT_DOUBLE_EQ(work->fractionCompleted(), s.fraction);
        EXPECT_EQ(work->isIndeterminate(), s.indeterminate);
        EXPECT_EQ(work->isFinished(), s.finished);
        // The order in which different observers are called is deliberately left open.
        std::sort(heard.begin(), heard.end());
        EXPECT_EQ(heard, s.heard);  // sorted: one entry per change heard
    }
    // An ended observation hears nothing more.
    fraction.reset();
    heard.clear();
    work->setCompletedUnitCount(2);
    // Going from -1 to 2 of 4 moves the fraction from 0.0 to 0.5, but its observation has ended,
    // so only the indeterminate change is heard.
    EXPECT_EQ(heard, std::vector<std::string>{"indeterminate"});
}

TEST(ProgressTest, ChangesFromSeveralThreadsAreHeardOnTheThreadsThatMadeThem) {
    auto work = Progress::make(1000);
    const auto mainThread = std::this_thread::get_id();
    std::atomic<int> fractionChanges{0}, heardOnMain{0}, finishes{0};
    auto fraction = work->observe(Property::fractionCompleted, [&] {
        ++fractionChanges;
        if (std::this_thread::get_id() == mainThread) ++heardOnMain;
    });
    auto finished = work->observe(Property::isFinished, [&] { ++finishes; });
    std::vector<std::thread> writers;
    // Thread t writes t * 100 + 1 up to t * 100 + 100, so the highest value is 400 of 1000 and
    // isFinished cannot change.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&work, t] {
            for (int i = 1; i <= 100; ++i) work->setCompletedUnitCount(t * 100 + i);  // never all of it
        });
    for (auto& w : writers) w.join();
    EXPECT_FALSE(work->isFinished());
    EXPECT_GE(fractionChanges.load(), 1);
    EXPECT_LE(fractionChanges.load(), 400) << "one report at most per change";
    EXPECT_EQ(heardOnMain.load(), 0);
    EXPECT_EQ(finishes.load(), 0);
    work->setCompletedUnitCount(1000);
    EXPECT_EQ(finishes.load(), 1);
}

}  // namespace
