#include <gtest/gtest.h>

#include "app/wizard_window/playback_indicator.h"
#include "foundation/run_loop.h"
#include "ui/window.h"

using app::PlaybackIndicator;

namespace {

// Every leg lasts 0.3 + 0.5 * u; u = 0 gives 0.3 s legs, and each draw is counted.
struct CountingRandom {
    int draws = 0;
    std::uint32_t value = 0;
    std::function<std::uint32_t()> source() {
        return [this] {
            ++draws;
            return value;
        };
    }
};

}  // namespace

TEST(PlaybackIndicator, BarGeometry) {
    struct Case {
        double bars;
        ui::Size size;
        std::vector<double> xs;
        double width, maxHeight;
    };
    const Case cases[] = {
        {4, {24, 16}, {1, 7, 13, 19}, 4, 14},
        {3.7, {24, 16}, {1, 9, 17}, 6, 14},
        {2, {10, 30}, {1, 6}, 3, 28},
        {0, {24, 16}, {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bars);
        auto indicator = std::make_shared<PlaybackIndicator>(ui::Rect{{0, 0}, c.size});
        indicator->setBars(c.bars);
        indicator->buildBars();
        ASSERT_EQ(indicator->barsSet().size(), c.xs.size());
        for (std::size_t i = 0; i < c.xs.size(); ++i) {
            const auto& bar = *indicator->barsSet()[i];
            EXPECT_DOUBLE_EQ(bar.frame().minX(), c.xs[i]);
            EXPECT_DOUBLE_EQ(bar.frame().minY(), 1);
            EXPECT_DOUBLE_EQ(bar.frame().width(), c.width);
            EXPECT_DOUBLE_EQ(bar.frame().height(), c.width);  // squares to start with
            EXPECT_DOUBLE_EQ(bar.minHeight, c.width);
            EXPECT_DOUBLE_EQ(bar.maxHeight, c.maxHeight);
        }
        EXPECT_EQ(indicator->subviews().size(), c.xs.size());
    }
    // A bad count is refused with a log line and changes nothing.
    auto indicator = std::make_shared<PlaybackIndicator>(ui::Rect{0, 0, 24, 16});
    indicator->setBars(std::nan(""));
    EXPECT_EQ(indicator->barsCount(), 4);
}

TEST(PlaybackIndicator, BuiltOncePerSize) {
    auto indicator = std::make_shared<PlaybackIndicator>(ui::Rect{0, 0, 24, 16});
    indicator->setFrame({5, 5, 24, 16});  // moved, same size: the same bars
    EXPECT_EQ(indicator->subviews().size(), 4u);
    indicator->setFrame({5, 5, 48, 16});  // a new size: one new set in place of the old
    EXPECT_EQ(indicator->subviews().size(), 4u);
    EXPECT_DOUBLE_EQ(indicator->barsSet()[1]->frame().minX(), 13);
}

TEST(PlaybackIndicator, BarsRiseAndFallUntilStoppedAndARestartRunsOneChain) {
    foundation::VirtualClock clock;
    CountingRandom random;
    auto indicator = std::make_shared<PlaybackIndicator>(ui::Rect{0, 0, 24, 16});
    // Animations run in a shown window.
    auto window = ui::Window::make({0, 0, 100, 50});
    window->contentView().addSubview(indicator);
    window->makeKeyAndOrderFront();
    indicator->randomSource = random.source();
    indicator->startAnimating();
    EXPECT_EQ(random.draws, 4);
    clock.advance(0.31);  // first legs (up) done, second legs (down) begun
    EXPECT_EQ(random.draws, 8);
    // Just past the top: the first leg went up.
    EXPECT_GT(indicator->barsSet()[0]->presentationFrame().height(), 13);
    EXPECT_FALSE(indicator->barsSet()[0]->isAnimatingUp);

    // A restart mid-leg: every bar keeps a single chain of legs.
    indicator->startAnimating();
    clock.advance(0.31 * 5);
    const int perLeg = 4;
    EXPECT_EQ(random.draws, 8 + perLeg + 5 * perLeg);

    indicator->stopAnimating();
    const int before = random.draws;
    clock.advance(0.31);  // the running legs end; none follows
    clock.advance(2.0);
    EXPECT_EQ(random.draws, before);
    window->close();
}

TEST(PlaybackIndicator, WithoutBarsNothingAnimates) {
    foundation::VirtualClock clock;
    CountingRandom random;
    auto indicator = std::make_shared<PlaybackIndicator>(ui::Rect{0, 0, 24, 16}, 0);
    indicator->randomSource = random.source();
    indicator->startAnimating();
    clock.advance(1.0);
    EXPECT_TRUE(indicator->barsSet().empty());
    EXPECT_EQ(random.draws, 0);
}
