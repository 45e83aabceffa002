#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/controls/decorative_views.h"
#include "app/controls/sliders.h"
#include "app/tuning/realtime_tunable.h"
#include "app/tuning/realtime_tuning_mapping_parameter.h"
#include "app/tuning/slider_type.h"
#include "app/tuning_window/realtime_tuning_dependencies.h"
#include "foundation/run_loop.h"
#include "ui/controls.h"

namespace app {

// The tuning window's seven sliders over the live tuning model: the three main ones
// (comfort, boost, fullness) and the four curve sliders over the curve, each showing
// one mapping parameter for the chosen ear (left, right or both).
class RealtimeTuningSlidersPanel : public std::enable_shared_from_this<RealtimeTuningSlidersPanel> {
public:
    // The sliders' ranges, in the units of the mapping parameters they show (dB): input
    // gain, output gain, compressor threshold and band gain.
    static constexpr std::pair<double, double> kComfortRange{-30, 0}, kBoostRange{-12, 12},
        kFullnessRange{-40, 0}, kCurveSliderRange{0, 40};

    struct Outlets {
        std::shared_ptr<ui::View> leftSeparator, rightSeparator;
        // The main sliders' group and the curve sliders' group.
        std::shared_ptr<ui::View> leftControlsView, rightControlsView;
        std::shared_ptr<ui::TextField> comfortLabel, boostLabel, fullnessLabel;
        std::shared_ptr<XrVerticalSlider> comfortSlider, boostSlider, fullnessSlider;
        std::shared_ptr<ui::TextField> richLabel, vowelsLabel, consonantsLabel, sharpLabel;
        std::shared_ptr<XrVerticalSlider> pinchedSlider, vowelsSlider, consonantsSlider, muffledSlider;
        std::shared_ptr<CurveView> curveView;
        // The main three, the curve four, and all seven in that order (from setUp()).
        std::vector<std::shared_ptr<XrVerticalSlider>> brennSliders, curveSliders, allSliders;
    };

    // What the panel asks of the window it sits in.
    struct Hooks {
        // The window's ear selection: 0 left, 1 both, 2 right (none: both).
        std::function<long()> selectedEar;
    };

    explicit RealtimeTuningSlidersPanel(std::shared_ptr<const RealtimeTuningDependencies> dependencies);
    ~RealtimeTuningSlidersPanel();
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    const Outlets& outlets() const { return outlets_; }

    // The separators and the two slider groups, into the window's root view.
    void build(ui::View& parent);
    // Names, ranges and actions, once the window has loaded.
    void setUp();
    // Usable only with the driver and a session: the groups dim and the sliders lock.
    void setUsable(bool enabled);

    std::shared_ptr<RealtimeTunable> tunable(long ear) const;
    SliderType typeForSlider(const ui::Control& slider) const;
    void updateBrennSliders(bool animated);
    void updateCurveSliders(bool animated);
    void updateCurveView(const std::vector<double>& values, bool animated);
    void brennSliderValueChanged(XrVerticalSlider& sender);
    void curveSliderValueChanged(XrVerticalSlider& sender);
    void sliderFinished(XrVerticalSlider& sender);
    // The mapping parameter of curve slider `tag` (0 to 3; any other: richness).
    static RealtimeTuningMappingParameter curveMapping(int tag);

private:
    void relabel(const std::vector<std::shared_ptr<XrVerticalSlider>>& sliders);
    static bool movedAwayFrom(const ui::Slider& slider, double modelValue);
    void cancelAnimations(XrVerticalSlider& slider);
    void scheduleFinish(XrVerticalSlider& sender);
    long selectedEar() const;

    std::shared_ptr<const RealtimeTuningDependencies> deps_;
    Hooks hooks_;
    Outlets outlets_;
    std::map<const XrVerticalSlider*, foundation::TimerRef> finishTimers_;
    // Per curve knob, whether the running curve animation has let go of it.
    std::weak_ptr<std::vector<bool>> curveAnimationReleased_;
};

}  // namespace app
