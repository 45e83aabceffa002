#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ui/color.h"
#include "ui/view.h"

namespace app {

// One bar of the playback indicator: rises to maxHeight and falls to minHeight, one
// leg after another while it animates.
class BarView : public ui::View {
public:
    BarView(const ui::Color& color, const ui::Rect& frame, double corner, double x, double minHeight, double maxHeight);
    const char* className() const override { return "BarView"; }

    double x = 0, y = 0, minHeight = 0, maxHeight = 0;
    bool doAnimate = false;
    bool isAnimatingUp = true;
    // Starts one leg of `duration` seconds when doAnimate is set; its end starts the
    // next leg of the same chain only.
    void animate(std::function<double()> nextDuration);

private:
    friend class PlaybackIndicator;
    std::uint64_t chain_ = 0;  // a restart begins a new chain; older legs end theirs
};

// The row of bars beside the wizard's test-audio button that move while the test sound
// plays. The bars are built once for each size of the indicator (a new size rebuilds
// them); each leg of a bar lasts 0.3 to 0.8 s, drawn from the random source.
class PlaybackIndicator : public ui::View {
public:
    static constexpr double barMargin = 1.0;

    explicit PlaybackIndicator(const ui::Rect& frame, int count = 4, ui::Color color = ui::Color::black(), double corner = 0);
    const char* className() const override { return "PlaybackIndicator"; }
    void setFrame(const ui::Rect& frame) override;

    const std::vector<std::shared_ptr<BarView>>& barsSet() const { return bars_; }
    // The count takes the whole part of `bars`; like colour and corner it applies to
    // bars built from then on.
    void setBars(double bars);
    int barsCount() const { return barsCount_; }
    void setColor(const ui::Color& c) { color_ = c; }
    void setCorner(double corner) { corner_ = corner; }
    // Rebuilds the bars across the current bounds with the current settings.
    void buildBars();

    void startAnimating();
    void stopAnimating();

    // A uniform 32-bit value; tests hand in their own sequence.
    std::function<std::uint32_t()> randomSource;

private:
    double nextLegDuration();
    std::vector<std::shared_ptr<BarView>> bars_;
    int barsCount_ = 4;
    ui::Color color_;
    double corner_ = 0;
    ui::Size builtFor_{-1, -1};
};

}  // namespace app
