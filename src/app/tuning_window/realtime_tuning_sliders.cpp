// The tuning window's seven sliders over the live tuning model.
#include <algorithm>

#include "app/audio/audio_controller.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/tracking/tracking_service.h"
#include "app/tracking/tracking_value.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"

namespace app {
namespace {

// Name of the notification that sliderFinished posts once an interaction has settled; listeners
// match on this exact string.
constexpr const char* kSliderMoved = "TuningWizard.sliderMoved";

// Handles the three main sliders only. Comfort has no case of its own and shares the default, so a
// curve type passed in here would be treated as comfort.
RealtimeTuningMappingParameter mainMapping(const SliderType& type) {
    switch (type.kind()) {
        case SliderType::Kind::boost: return RealtimeTuningMappingParameter::boost;
        case SliderType::Kind::fullness: return RealtimeTuningMappingParameter::fullness;
        default: return RealtimeTuningMappingParameter::comfort;
    }
}

// Turns a slider value into a fraction of its range, 0 at the minimum and 1 at the maximum. With a
// range of 0 to 10, 5 gives 0.5 and 12 is clamped to 10 and gives 1. An empty or inverted range
// returns 0 before the clamp and the division, neither of which is valid for it.
double position(const ui::Slider& slider, double value) {
    const double span = slider.maxValue() - slider.minValue();
    if (span <= 0) return 0;
    return (std::clamp(value, slider.minValue(), slider.maxValue()) - slider.minValue()) / span;
}

}  // namespace

// The tag is the zero-based index that wireSliders assigns, so the order of curveSliders decides
// which parameter a knob drives. Tag 0 and every unexpected tag fall to richness.
RealtimeTuningMappingParameter RealtimeTuningViewController::curveMapping(int tag) {
    switch (tag) {
        case 1: return RealtimeTuningMappingParameter::vowels;
        case 2: return RealtimeTuningMappingParameter::consonants;
        case 3: return RealtimeTuningMappingParameter::sharpness;
        default: return RealtimeTuningMappingParameter::richness;
    }
}

// Ear 0 is the left channel and 2 the right; any other value returns the helper itself, which
// stands for both ears. The lookup runs afresh on each call, and null means the audio chain is not
// up yet, which callers have to handle.
std::shared_ptr<RealtimeTunable> RealtimeTuningViewController::tunable(long ear) const {
    auto controller = deps_.audio ? deps_.audio->brennProcessingController() : nullptr;
    if (!controller) return nullptr;
    auto helper = controller->realtimeTuningHelper();
    if (!helper) return nullptr;
    if (ear == 0) return helper->leftChannel();
    if (ear == 2) return helper->rightChannel();
    return helper;
}

// Identifies a slider by address, not by tag or name. Curve types count from 1 while tags count
// from 0, so the slider with tag 0 is curve(1). An unknown control is logged and treated as
// comfort.
SliderType RealtimeTuningViewController::typeForSlider(const ui::Control& slider) const {
    const std::pair<const XrVerticalSlider*, SliderType> table[] = {
        {comfortSlider.get(), SliderType::comfort()},   {boostSlider.get(), SliderType::boost()},
        {fullnessSlider.get(), SliderType::fullness()}, {pinchedSlider.get(), SliderType::curve(1)},
        {vowelsSlider.get(), SliderType::curve(2)},     {consonantsSlider.get(), SliderType::curve(3)},
        {muffledSlider.get(), SliderType::curve(4)}};
    for (const auto& [outlet, type] : table)
        if (outlet && outlet == &slider) return type;
    VLOG_ERROR("Slider type is unknown!");
    return SliderType::comfort();
}

// Rebuilds the accessibility text from the identifier, so wireSliders has to set the identifiers
// first. If the ear text were "Left", the boost slider would read "Boost Slider for left ear"; the
// combined setting takes the plural "ears".
void RealtimeTuningViewController::relabel(const std::vector<std::shared_ptr<XrVerticalSlider>>& sliders) {
    const long ear = earSelector ? earSelector->selectedSegment() : 1;
    std::string words = tracking_value::ear(static_cast<int>(ear));
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold.
    std::transform(words.begin(), words.end(), words.begin(), [](unsigned char c) { return std::tolower(c); });
    words += (ear == 0 || ear == 2) ? " ear" : " ears";
    for (auto& slider : sliders) slider->accessibilityLabel = slider->identifier + " for " + words;
}

// Copies the model's values for the selected ear into the main sliders. Without a model they go to
// 0. The labels are rewritten too, because the selected ear may be what changed.
void RealtimeTuningViewController::updateBrennSliders(bool animated) {
    if (brennSliders.empty()) return;
    auto target = tunable(earSelector->selectedSegment());
    for (auto& slider : brennSliders) {
        const double value = target ? target->value(mainMapping(typeForSlider(*slider))) : 0.0;
        if (animated) slider->animator().setValue("doubleValue", value);
        else slider->setDoubleValue(value);
    }
    relabel(brennSliders);
}

// The loop index doubles as the curve tag, so each slider must sit in curveSliders at the position
// its tag names.
void RealtimeTuningViewController::updateCurveSliders(bool animated) {
    if (curveSliders.empty()) return;
    auto target = tunable(earSelector->selectedSegment());
    std::vector<double> positions;
    for (std::size_t i = 0; i < curveSliders.size(); ++i) {
        auto& slider = curveSliders[i];
        const double value = target ? target->value(curveMapping(static_cast<int>(i))) : 0.0;
        if (animated) slider->animator().setValue("doubleValue", value);
        else slider->setDoubleValue(value);
        // Computed from the model's value and not read back from the slider, since an animated
        // knob may not have arrived there yet.
        positions.push_back(position(*slider, value));
    }
    relabel(curveSliders);
    updateCurveView(positions, animated);
}

void RealtimeTuningViewController::brennSliderValueChanged(XrVerticalSlider& sender) {
    auto target = tunable(earSelector->selectedSegment());
    if (!target) {
        // Nothing to tune yet: the knob goes back and nothing is reported.
        updateBrennSliders(false);
        return;
    }
    target->setValue(sender.doubleValue(), mainMapping(typeForSlider(sender)));
    scheduleFinish(sender);
}

// Redraws the curve from all the curve knobs, then writes only the moved one to the model. Without
// a model the sliders and the curve are reset, and no report is scheduled.
void RealtimeTuningViewController::curveSliderValueChanged(XrVerticalSlider& sender) {
    auto target = tunable(earSelector->selectedSegment());
    if (!target) {
        updateCurveSliders(false);
        return;
    }
    std::vector<double> positions;
    for (auto& slider : curveSliders) positions.push_back(position(*slider, slider->doubleValue()));
    curveView->progressValues = positions;
    curveView->setNeedsDisplay();
    target->setValue(sender.doubleValue(), curveMapping(sender.tag));
    scheduleFinish(sender);
}

void RealtimeTuningViewController::scheduleFinish(XrVerticalSlider& sender) {
    // One report per interaction: every further change replaces the pending one.
    auto& timer = sliderFinishTimers_[&sender];
    if (timer) timer->invalidate();
    auto weak = weakSelf();
    // The raw pointer serves only as a map key and for comparison. The callback finds the slider
    // again in allSliders, so one that has left the list is not reported.
    const XrVerticalSlider* key = &sender;
    timer = foundation::RunLoop::main().scheduleTimer(0, false, [weak, key](foundation::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        self->sliderFinishTimers_.erase(key);
        for (auto& slider : self->allSliders)
            if (slider.get() == key) self->sliderFinished(*slider);
    });
}

// Reports the value and ear as they stand when the timer fires. Tracking is optional, but the
// notification is posted either way.
void RealtimeTuningViewController::sliderFinished(XrVerticalSlider& sender) {
    const std::string ear = tracking_value::ear(static_cast<int>(earSelector->selectedSegment()));
    if (deps_.tracking) {
        auto event = RealtimeTuningTracking::sliderMoved(sender.identifier, ear, sender.doubleValue());
        deps_.tracking->track(event, event.parameters());
    }
    foundation::UserInfo info;
    // Listeners get the type's raw value here, whereas tracking receives the display-style
    // identifier.
    info["slider_name"] = typeForSlider(sender).rawValue();
    center().post(kSliderMoved, nullptr, std::move(info));
}

// Needs all seven slider outlets in place, because the naming loop dereferences each of them. The
// actions hold the controller weakly, so a slider does not keep it alive.
void RealtimeTuningViewController::wireSliders() {
    auto weak = weakSelf();
    const std::pair<XrVerticalSlider*, const char*> names[] = {
        {comfortSlider.get(), "Comfort Slider"},       {boostSlider.get(), "Boost Slider"},
        {fullnessSlider.get(), "Fullness Slider"},     {pinchedSlider.get(), "Richness Slider"},
        {vowelsSlider.get(), "Vowels Slider"},         {consonantsSlider.get(), "Consonants Slider"},
        {muffledSlider.get(), "Sharpness Slider"}};
    // These names go into tracking and the accessibility labels. They differ from the members in
    // two places: pinchedSlider is "Richness Slider" and muffledSlider is "Sharpness Slider".
    for (auto [slider, name] : names) slider->identifier = name;
    // Listed in comfort, boost, fullness order, which brennSliders has to follow for each slider
    // to get its own range.
    const std::pair<double, double> mainRanges[] = {kComfortRange, kBoostRange, kFullnessRange};
    for (std::size_t i = 0; i < brennSliders.size(); ++i) {
        auto& slider = brennSliders[i];
        slider->setMinValue(mainRanges[i % 3].first);
        slider->setMaxValue(mainRanges[i % 3].second);
        slider->setContinuous(true);
        slider->setTarget(weak);
        slider->setAction([weak](ui::Control& sender) {
            if (auto self = weak.lock()) self->brennSliderValueChanged(static_cast<XrVerticalSlider&>(sender));
        });
    }
    for (std::size_t i = 0; i < curveSliders.size(); ++i) {
        auto& slider = curveSliders[i];
        // curveSliderValueChanged hands this tag to curveMapping to choose the parameter.
        slider->tag = static_cast<int>(i);
        slider->setMinValue(kCurveSliderRange.first);
        slider->setMaxValue(kCurveSliderRange.second);
        slider->setContinuous(true);
        slider->setTarget(weak);
        slider->setAction([weak](ui::Control& sender) {
            if (auto self = weak.lock()) self->curveSliderValueChanged(static_cast<XrVerticalSlider&>(sender));
        });
    }
}

}  // namespace app
