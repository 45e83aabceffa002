/*
 * Checks a circular progress control and a row of page dots against a virtual clock. For the
 * circle, a write stores the value at once, the arc's layer follows on the next turn of the main
 * queue, and the visible arc then eases to it over half a second. A progress object can feed the
 * same path, also from a worker thread, and observers are told which properties were touched. For
 * the dots, drawing rebuilds one layer per page and logs when the room is too small, while a
 * change of page only animates the layers already there. The dot tests read that log through a
 * sink added to the shared logger.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/controls/circular_progress.h"
#include "app/controls/page_control_view.h"
#include "foundation/logging.h"
#include "foundation/progress.h"
#include "controls_test_support.h"
#include "foundation/run_loop.h"

namespace {

// The clock is declared first so that it exists before the control and is destroyed after it.
class CircularProgressTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
    std::shared_ptr<app::CircularProgress> progress = std::make_shared<app::CircularProgress>(ui::Rect{0, 0, 80, 80});
    // The arc's end as shown at this moment. strokeEnd() on the layer gives the target instead,
    // which is reached at once when the queued update runs.
    double shownEnd() const { return ui::asDouble(progress->progressCircle().presentationValue("strokeEnd")); }
};

TEST_F(CircularProgressTest, WritesAreClampedAndOneFinishes) {
    // Values below 0 are stored as 0 and values above 1 as 1. NaN is stored as 1 too and so counts
    // as finished.
    struct Case { double written, stored; bool finished; };
    for (Case c : {Case{-0.5, 0, false}, Case{0.3, 0.3, false}, Case{1.7, 1, true},
                   Case{std::numeric_limits<double>::quiet_NaN(), 1, true}}) {
        // A new control for each case, because the finished flag survives a later, lower write and
        // would leak from one case into the next.
        auto p = std::make_shared<app::CircularProgress>(ui::Rect{0, 0, 80, 80});
        p->setProgress(c.written);
        EXPECT_EQ(p->progress(), c.stored) << c.written;
        EXPECT_EQ(p->isFinished(), c.finished) << c.written;
    }
    progress->setProgress(1);
    progress->setProgress(0.5);
    EXPECT_TRUE(progress->isFinished());  // not reset when it drops again
}

TEST_F(CircularProgressTest, TheArcFollowsOnTheNextTurnOverHalfASecondEasingOut) {
    progress->setProgress(0.3);
    EXPECT_EQ(progress->progressCircle().strokeEnd(), 0);  // the caller's turn first
    // Runs the queued work without moving time, so the layer has its new target while the
    // animation is still at its start.
    clock.runPending();
    EXPECT_EQ(progress->progressCircle().strokeEnd(), 0.3);
    // Half of the half second. A linear animation would show 0.3 / 2 = 0.15 here.
    clock.advance(0.25);
    const double half = shownEnd();
    EXPECT_GT(half, 0.15);  // ease-out: past the linear midpoint
    EXPECT_LT(half, 0.3);
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(shownEnd(), 0.3);
    // Several writes in one turn end at the last value.
    progress->setProgress(0.9);
    progress->setProgress(0.6);
    // Starts from the 0.3 on screen and allows more than the animation's half second, so what is
    // left is the end value: 0.6, not the 0.9 written first.
    clock.advance(1);
    EXPECT_DOUBLE_EQ(shownEnd(), 0.6);
}

TEST_F(CircularProgressTest, OneWhileIndeterminateShowsTheFullArc) {
    progress->setIsIndeterminate(true);
    EXPECT_TRUE(progress->progressCircle().isHidden());
    EXPECT_FALSE(progress->indeterminateCircle().isHidden());
    // Writing 1 also ends the indeterminate state. The two circles swap visibility at once, while
    // the arc still needs the queue's turn and its animation.
    progress->setProgress(1);
    EXPECT_FALSE(progress->isIndeterminate());
    EXPECT_FALSE(progress->progressCircle().isHidden());
    EXPECT_TRUE(progress->indeterminateCircle().isHidden());
    clock.advance(1);
    EXPECT_EQ(shownEnd(), 1);
}

TEST_F(CircularProgressTest, RadiusAndLabelFontFollowTheShorterSide) {
    auto wide = std::make_shared<app::CircularProgress>(ui::Rect{0, 0, 100, 60});
    // Both frames have a shorter side of 60 and differ only in which side that is, so radius and
    // font size must agree.
    EXPECT_DOUBLE_EQ(wide->radius(), 24);
    EXPECT_DOUBLE_EQ(wide->progressLabel().fontSize(), 24);
    auto tall = std::make_shared<app::CircularProgress>(ui::Rect{0, 0, 60, 100});
    EXPECT_DOUBLE_EQ(tall->radius(), 24);
    EXPECT_DOUBLE_EQ(tall->progressLabel().fontSize(), 24);
    // The label sits at the middle of the 100 by 60 frame.
    EXPECT_EQ(wide->progressLabel().position(), (ui::Point{50, 30}));
    EXPECT_EQ(wide->progressLabel().string(), "0");
    // Resizing leaves the circles where they were.
    wide->setFrame({0, 0, 200, 200});
    EXPECT_DOUBLE_EQ(wide->radius(), 24);
    EXPECT_EQ(wide->progressLabel().position(), (ui::Point{50, 30}));
}

TEST_F(CircularProgressTest, AHiddenLabelStaysHiddenThroughWrites) {
    progress->setIsLabelHidden(true);
    progress->setProgress(0.4);
    // Text is stored while the label is hidden, so it is up to date once the label is shown again.
    progress->setLabelText("3");
    EXPECT_TRUE(progress->progressLabel().isHidden());
    EXPECT_EQ(progress->progressLabel().string(), "3");
    progress->setIsLabelHidden(false);
    EXPECT_FALSE(progress->progressLabel().isHidden());
}

TEST_F(CircularProgressTest, ColoursFadeInAtTheFirstDisplayAndFollowColourChanges) {
    EXPECT_FALSE(progress->progressCircle().strokeColor());  // unset until the first layer update
    progress->display();
    // Half of the 0.2 second fade. The colour was unset before, so it comes in from transparent
    // and has half its alpha now.
    clock.advance(0.1);
    auto fading = progress->progressCircle().presentationColor("strokeColor");
    ASSERT_TRUE(fading);
    EXPECT_NEAR(fading->alpha, 0.5, 1e-9);
    clock.advance(0.1);
    EXPECT_EQ(progress->progressCircle().strokeColor(), ui::Color::greenColor());
    EXPECT_EQ(progress->backgroundCircle().strokeColor(), ui::Color::greenColor().withAlpha(0.5));
    EXPECT_TRUE(progress->indeterminateCircle().animation("rotate"));

    const ui::Color blue = ui::Color::rgb255(40, 150, 245);
    // Setting the colour only marks the view as needing display. The layers take the new colour
    // through the fade that display() starts.
    progress->setColor(blue);
    EXPECT_TRUE(progress->needsDisplay());
    progress->display();
    clock.advance(0.2);
    EXPECT_EQ(progress->progressCircle().strokeColor(), blue);
    EXPECT_EQ(progress->progressLabel().foregroundColor(), blue);
    EXPECT_EQ(progress->indeterminateCircle().strokeColor(), blue);
    EXPECT_EQ(progress->backgroundCircle().strokeColor(), blue.withAlpha(0.5));
}

TEST_F(CircularProgressTest, ResetReturnsToEmptyDeterminateProgress) {
    progress->setColor(ui::Color::redColor());
    progress->setProgress(1);
    progress->setAlphaValue(0.3);
    clock.advance(1);
    // Takes effect without a turn of the queue: the arc's end is 0 straight away, unlike after
    // setProgress. The finished flag is cleared here too, and the label becomes empty rather than
    // "0".
    progress->reset();
    EXPECT_EQ(progress->alphaValue(), 1);
    EXPECT_EQ(progress->progress(), 0);
    EXPECT_FALSE(progress->isFinished());
    EXPECT_EQ(progress->progressCircle().strokeEnd(), 0);
    EXPECT_EQ(progress->progressLabel().string(), "");
}

TEST_F(CircularProgressTest, AnArcUpdateAfterTheViewIsGoneDoesNothing) {
    std::weak_ptr<app::CircularProgress> weak = progress;
    progress->setProgress(0.5);
    // This is the smart pointer's reset, which releases the control, not the control's own
    // reset(). The arc update queued by the line before is still waiting.
    progress.reset();
    // Proves that the queued update does not own the control. Moving the clock then runs that
    // update with its target gone.
    EXPECT_TRUE(weak.expired());
    clock.advance(1);
}

// A progress object driven through its states, partly from a worker thread: the
// control follows on the main queue and announces what it changes.
TEST_F(CircularProgressTest, FollowsAProgressObjectThroughItsStates) {
    auto work = foundation::Progress::make();  // no total yet: indeterminate
    std::vector<std::string> announced;
    // Keys are collected in the order they are announced, so the comparisons below check order and
    // repeats as well.
    progress->addChangeObserver([&](const std::string& key) { announced.push_back(key); });
    progress->setProgressInstance(work);
    EXPECT_TRUE(progress->isIndeterminate()) << "at once, without waiting for a change";
    EXPECT_FALSE(progress->indeterminateCircle().isHidden());
    EXPECT_TRUE(progress->progressCircle().isHidden());
    EXPECT_EQ(announced, std::vector<std::string>{"isIndeterminate"});

    // One change to the progress object and what the control must show afterwards. The steps build
    // on each other, so their order matters.
    struct Step {
        const char* what;
        std::int64_t total, completed;
        bool fromWorker;
        double shown;
        bool spinning, finished;
        std::vector<std::string> announced;
    };
    // The shown value is completed over total: 2 / 8 = 0.25 and 6 / 8 = 0.75. Giving a total ends
    // the indeterminate state. The last step announces isIndeterminate although it was already
    // false, so a key does not prove that the value changed.
    const Step steps[] = {
        {"a total", 8, 0, false, 0.0, false, false, {"isIndeterminate"}},
        {"a quarter", 8, 2, false, 0.25, false, false, {}},
        {"three quarters, from a worker", 8, 6, true, 0.75, false, false, {}},
        {"done, from a worker", 8, 8, true, 1.0, false, true, {"isFinished", "isIndeterminate"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // Leaves only the keys of this step for the comparison at the end of the loop.
        announced.clear();
        auto change = [&] {
            // The total is written only when it differs, so the later steps change nothing but the
            // completed count.
            if (work->totalUnitCount() != s.total) work->setTotalUnitCount(s.total);
            work->setCompletedUnitCount(s.completed);
        };
        if (s.fromWorker) {
            std::thread worker(change);
            // Joined before the clock moves, so the worker's change is complete and its follow-up
            // is already queued when the main queue gets its turn.
            worker.join();
        } else {
            change();
        }
        clock.advance(1);  // the main queue's turn, then the arc's half second
        EXPECT_DOUBLE_EQ(progress->progress(), s.shown);
        EXPECT_DOUBLE_EQ(shownEnd(), s.shown);
        EXPECT_EQ(progress->isIndeterminate(), s.spinning);
        EXPECT_EQ(progress->indeterminateCircle().isHidden(), !s.spinning);
        EXPECT_EQ(progress->isFinished(), s.finished);
        EXPECT_EQ(announced, s.announced);
    }

    // The label's visibility is announced too; a change after the view is gone does nothing.
    announced.clear();
    progress->setIsLabelHidden(true);
    EXPECT_EQ(announced, std::vector<std::string>{"isLabelHidden"});
    // Releases the control through the smart pointer. The progress object lives on, and the change
    // made to it next has no view left to update.
    progress.reset();
    work->setTotalUnitCount(-1);
    clock.advance(1);
}

class PageControlTest : public ::testing::Test {
protected:
    foundation::VirtualClock clock;
    std::shared_ptr<foundation::MemorySink> log = std::make_shared<foundation::MemorySink>();
    void SetUp() override {
        foundation::Logger::shared().addSink(log);
        // Two of the three lines about missing room are logged at Verbose, so a higher level would
        // drop them before they reach the sink.
        foundation::Logger::shared().setLevel(foundation::LogLevel::Verbose);
    }
    // The logger is shared by the whole process. Without this, the sink of a finished test would
    // go on collecting.
    void TearDown() override { foundation::Logger::shared().removeSink(log); }
    std::vector<std::string> logged() {
        // Flushed first, so that lines still on their way are in the sink before it is read.
        foundation::Logger::shared().flush();
        return log->lines();
    }
};

TEST_F(PageControlTest, DotsAreCentredInARowHalfADotLow) {
    auto dots = std::make_shared<app::PageControlView>(ui::Rect{0, 0, 100, 20});
    dots->numberOfPages = 3;
    dots->display();
    ASSERT_EQ(dots->dotLayers().size(), 3u);
    // A dot is 8 wide with a gap of 8, so three take 3 * 8 + 2 * 8 = 40, and the row starts at
    // (100 - 40) / 2 = 30, with steps of 16. In height, centring would give (20 - 8) / 2 = 6, and
    // half a dot less is 2.
    const double xs[] = {30, 46, 62};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dots->dotLayers()[i]->path().bounds(), (ui::Rect{xs[i], 2, 8, 8})) << i;
        EXPECT_EQ(dots->dotLayers()[i]->fillColor(), i == 0 ? ui::Color::whiteColor() : ui::Color::white(1.0 / 3.0));
    }
    EXPECT_TRUE(logged().empty());
    dots->display();  // rebuilt, not added again
    EXPECT_EQ(dots->layer().sublayers().size(), 3u);
}

TEST_F(PageControlTest, TooLittleRoomLogsThreeLinesAndStillDraws) {
    auto dots = std::make_shared<app::PageControlView>(ui::Rect{0, 0, 20, 20});
    // Two dots need 2 * 8 + 8 = 24 points of width and only 20 are there. The row is centred all
    // the same, so it begins at (20 - 24) / 2 = -2.
    dots->numberOfPages = 2;
    dots->display();
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "dirtyRect doesn't have enough space to draw all dots");
    EXPECT_EQ(lines[1], "current Rect :{{0, 0}, {20, 20}}");
    EXPECT_EQ(lines[2], "required Size:{24, 8}");
    const auto messages = log->messages();
    EXPECT_EQ(messages[0].level, foundation::LogLevel::Error);
    EXPECT_EQ(messages[1].level, foundation::LogLevel::Verbose);
    EXPECT_EQ(messages[0].function, "draw");
    ASSERT_EQ(dots->dotLayers().size(), 2u);
    EXPECT_EQ(dots->dotLayers()[0]->path().bounds().minX(), -2);
}

TEST_F(PageControlTest, NoPagesDrawsNothingAndLogsOnlyWhenTooLow) {
    auto dots = std::make_shared<app::PageControlView>(ui::Rect{0, 0, 100, 20});
    // With no pages the width formula gives 0 * 8 - 8 = -8, which fits any width. The height of
    // one dot is still required, so the view of height 6 below logs its three lines.
    dots->display();
    EXPECT_TRUE(dots->dotLayers().empty());
    EXPECT_TRUE(logged().empty());  // required width -8
    auto low = std::make_shared<app::PageControlView>(ui::Rect{0, 0, 100, 6});
    low->display();
    EXPECT_EQ(logged().size(), 3u);
    // The highest valid page is the number of pages less one, which is -1 here, and the clamp ends
    // there.
    dots->setCurrentPage(2);
    EXPECT_EQ(dots->currentPage(), -1);  // nothing to animate, nothing out of range
}

TEST_F(PageControlTest, CurrentPageIsClampedAndChangesFadeTheTwoDots) {
    auto dots = std::make_shared<app::PageControlView>(ui::Rect{0, 0, 100, 20});
    dots->numberOfPages = 3;
    dots->display();
    // Clamped to the last of three pages, index 2. Dot 0 then fades down to a third white while
    // dot 2 fades up to white.
    dots->setCurrentPage(7);
    EXPECT_EQ(dots->currentPage(), 2);
    // Half of the 0.04 second fade, so the new dot is somewhere between its two greys.
    clock.advance(0.02);
    auto mid = dots->dotLayers()[2]->presentationColor("fillColor");
    ASSERT_TRUE(mid);
    EXPECT_GT(mid->red, 1.0 / 3.0);
    EXPECT_LT(mid->red, 1.0);
    clock.advance(0.02);
    controls_test::expectColorNear(dots->dotLayers()[0]->presentationColor("fillColor"), ui::Color::white(1.0 / 3.0), __LINE__);
    controls_test::expectColorNear(dots->dotLayers()[2]->presentationColor("fillColor"), ui::Color::whiteColor(), __LINE__);
    EXPECT_EQ(dots->dotLayers()[0]->fillColor(), ui::Color::whiteColor());  // the kept animation shows it

    // Clears the animation kept from the first change. Otherwise the check after the repeated page
    // would find that one.
    dots->dotLayers()[0]->removeAllAnimations();
    dots->setCurrentPage(2);  // the same page: nothing
    EXPECT_FALSE(dots->dotLayers()[0]->animation("oldPageAnimation"));
    dots->setCurrentPage(-3);
    EXPECT_EQ(dots->currentPage(), 0);
    EXPECT_TRUE(dots->dotLayers()[2]->animation("oldPageAnimation"));
    EXPECT_TRUE(dots->dotLayers()[0]->animation("newPageAnimation"));

    dots->numberOfPages = 5;  // more pages than dots until the next drawing
    // Page 4 is valid by the new count, but there are still three dot layers. Only the old page's
    // dot can be animated until display() builds the rest.
    dots->setCurrentPage(4);
    EXPECT_EQ(dots->currentPage(), 4);
    EXPECT_TRUE(dots->dotLayers()[0]->animation("oldPageAnimation"));
}

}  // namespace
