/*
 * Lays out the seven tuning sliders and the curve view, and keeps them in step with the live
 * tuning model in both directions. build creates the views, setUp then groups and wires them, and
 * the update methods can fill in values after that. A refresh reads the model for the selected ear
 * and moves knobs and curve; a user's move goes the other way, first stopping any refresh still
 * animating that knob, then writing the model and scheduling one report. The order of the curve
 * sliders is shared by their tags, the parameter mapping and the curve's points, so these have to
 * change together.
 */
#include "app/tuning_window/realtime_tuning_sliders_panel.h"

#include <algorithm>
#include <cctype>

#include "app/audio/audio_controller.h"
#include "app/audio/brenn_processing_controller.h"
#include "app/controls/xr_switch.h"
#include "app/tracking/tracking_service.h"
#include "app/tracking/tracking_value.h"
#include "app/tracking/usage_event_vocabulary.h"
#include "app/tuning/realtime_tuning_helper.h"
#include "app/tuning_window/realtime_tuning_views.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "ui/resources.h"

namespace app {
namespace {

// Posted by sliderFinished, not on every step of a drag.
constexpr const char* kSliderMoved = "TuningWizard.sliderMoved";

// Meant for the main sliders: the default covers comfort, and a curve type would end up there as
// well.
RealtimeTuningMappingParameter mainMapping(const SliderType& type) {
    switch (type.kind()) {
        case SliderType::Kind::boost: return RealtimeTuningMappingParameter::boost;
        case SliderType::Kind::fullness: return RealtimeTuningMappingParameter::fullness;
        default: return RealtimeTuningMappingParameter::comfort;
    }
}

// Gives the curve view its 0 to 1 scale. For a range of -10 to 10, a value of 5 becomes 15 / 20 =
// 0.75, and -20 is pinned to -10 and becomes 0. The span test comes first because clamp requires
// ordered bounds and the division a non-zero one.
double position(const ui::Slider& slider, double value) {
    const double span = slider.maxValue() - slider.minValue();
    if (span <= 0) return 0;
    return (std::clamp(value, slider.minValue(), slider.maxValue()) - slider.minValue()) / span;
}

std::shared_ptr<ui::TextField> sliderCaption(const ui::Rect& frame, const std::string& key) {
    auto label = ui::TextField::label(ui::localized(key), tuning_views::appFont("Apercu-Medium", 12));
    label->setFrame(frame);
    label->isEditable = false;
    label->isBordered = false;
    label->drawsBackground = false;
    label->alignment = ui::TextAlignment::Center;
    label->textColor = ui::Color::whiteColor();
    return label;
}

std::shared_ptr<ui::View> separator(const ui::Rect& frame) {
    auto line = std::make_shared<ui::View>(frame);
    line->layer().setBackgroundColor(ui::Color::white(1, 0.25));
    return line;
}

}  // namespace

RealtimeTuningSlidersPanel::RealtimeTuningSlidersPanel(std::shared_ptr<const RealtimeTuningDependencies> dependencies)
    : deps_(std::move(dependencies)) {}

RealtimeTuningSlidersPanel::~RealtimeTuningSlidersPanel() = default;

// Without a hook the answer is 1, which tunable treats as both ears.
long RealtimeTuningSlidersPanel::selectedEar() const { return hooks_.selectedEar ? hooks_.selectedEar() : 1; }

// ---------------------------------------------------------------- layout

void RealtimeTuningSlidersPanel::build(ui::View& root) {
    auto& o = outlets_;
    // The groups run left to right without overlap: this line at 262, the main sliders from 272 to
    // 542, the second line at 546, the curve sliders from 556 to 810. Widening one means moving
    // those after it.
    o.leftSeparator = separator({262, 30, 1, 190});
    root.addSubview(o.leftSeparator);

    // Main sliders, the left control group.
    o.leftControlsView = std::make_shared<ui::View>(ui::Rect{272, 20, 270, 210});
    root.addSubview(o.leftControlsView);
    const char* mainKeys[] = {"RealtimeTuning.Comfort", "RealtimeTuning.Boost", "RealtimeTuning.Fullness"};
    // Pointers to the outlet slots, so the loop below fills the outlets themselves. The key, label
    // and slider arrays are parallel and have to keep the same order.
    std::shared_ptr<ui::TextField>* mainLabels[] = {&o.comfortLabel, &o.boostLabel, &o.fullnessLabel};
    std::shared_ptr<XrVerticalSlider>* mainSliders[] = {&o.comfortSlider, &o.boostSlider, &o.fullnessSlider};
    for (int i = 0; i < 3; ++i) {
        // Columns are 88 wide, giving x = 4, 92 and 180. The captions start 4 further left, at 0,
        // 88 and 176, so they meet edge to edge and are centred under the 80 wide sliders.
        const double x = 4 + 88.0 * i;
        *mainLabels[i] = sliderCaption({x - 4, 184, 88, 18}, mainKeys[i]);
        *mainSliders[i] = std::make_shared<XrVerticalSlider>(ui::Rect{x, 20, 80, 160});
        (*mainSliders[i])->awakeFromNib();
        (*mainSliders[i])->setDoubleValue(0.5);
        o.leftControlsView->addSubview(*mainLabels[i]);
        o.leftControlsView->addSubview(*mainSliders[i]);
    }

    o.rightSeparator = separator({546, 30, 1, 190});
    root.addSubview(o.rightSeparator);

    // Curve sliders over the curve, the right control group.
    o.rightControlsView = std::make_shared<ui::View>(ui::Rect{556, 20, 254, 210});
    root.addSubview(o.rightControlsView);
    // Added before the sliders so that it lies beneath them. Its span of 4 to 250 matches the four
    // slider columns, from the first one's left edge to the last one's right edge, which keeps the
    // curve under the knobs.
    o.curveView = std::make_shared<CurveView>(ui::Rect{4, 20, 246, 160});
    o.rightControlsView->addSubview(o.curveView);
    const char* curveKeys[] = {"RealtimeTuning.Rich", "RealtimeTuning.Vowels", "RealtimeTuning.Consonants",
                               "RealtimeTuning.Sharp"};
    std::shared_ptr<ui::TextField>* curveLabels[] = {&o.richLabel, &o.vowelsLabel, &o.consonantsLabel, &o.sharpLabel};
    std::shared_ptr<XrVerticalSlider>* curveSliderSlots[] = {&o.pinchedSlider, &o.vowelsSlider, &o.consonantsSlider,
                                                             &o.muffledSlider};
    for (int i = 0; i < 4; ++i) {
        // Columns are 62 wide: x = 4, 66, 128 and 190, each with a 60 wide slider and a gap of 2.
        // The last slider ends at 250, where the curve view ends.
        const double x = 4 + 62.0 * i;
        *curveLabels[i] = sliderCaption({x - 2, 184, 64, 18}, curveKeys[i]);
        (*curveLabels[i])->setFont(tuning_views::appFont("Apercu-Regular", 10));
        *curveSliderSlots[i] = std::make_shared<XrVerticalSlider>(ui::Rect{x, 20, 60, 160});
        (*curveSliderSlots[i])->awakeFromNib();
        // The bars are hidden because the curve is drawn behind these sliders.
        if (auto* cell = (*curveSliderSlots[i])->xrCell()) cell->hideBars = true;
        (*curveSliderSlots[i])->setDoubleValue(0.5);
        o.rightControlsView->addSubview(*curveLabels[i]);
        o.rightControlsView->addSubview(*curveSliderSlots[i]);
    }
}

// Call it after build, since it dereferences the outlets, and on a panel already owned by a
// shared_ptr: otherwise weak_from_this is empty and the slider actions do nothing.
void RealtimeTuningSlidersPanel::setUp() {
    auto& o = outlets_;
    o.leftControlsView->layer().setMasksToBounds(true);
    o.rightControlsView->layer().setMasksToBounds(true);
    o.brennSliders = {o.comfortSlider, o.boostSlider, o.fullnessSlider};
    // This order is the contract for the curve: the index becomes the tag, curveMapping turns it
    // into a parameter, and updateCurveView takes its positions in the same order.
    o.curveSliders = {o.pinchedSlider, o.vowelsSlider, o.consonantsSlider, o.muffledSlider};
    o.allSliders = o.brennSliders;
    o.allSliders.insert(o.allSliders.end(), o.curveSliders.begin(), o.curveSliders.end());

    // Weak because the panel owns the sliders and the sliders own their actions; a strong capture
    // would form a cycle and keep the panel alive.
    std::weak_ptr<RealtimeTuningSlidersPanel> weak = weak_from_this();
    const std::pair<XrVerticalSlider*, const char*> names[] = {
        {o.comfortSlider.get(), "Comfort Slider"},       {o.boostSlider.get(), "Boost Slider"},
        {o.fullnessSlider.get(), "Fullness Slider"},     {o.pinchedSlider.get(), "Richness Slider"},
        {o.vowelsSlider.get(), "Vowels Slider"},         {o.consonantsSlider.get(), "Consonants Slider"},
        {o.muffledSlider.get(), "Sharpness Slider"}};
    // relabel and the tracking event read these identifiers, so they are set before any value
    // update.
    for (auto [slider, name] : names) slider->identifier = name;
    // Must match the order of brennSliders above: index 0 takes the comfort range, 1 boost and 2
    // fullness.
    const std::pair<double, double> mainRanges[] = {kComfortRange, kBoostRange, kFullnessRange};
    for (std::size_t i = 0; i < o.brennSliders.size(); ++i) {
        auto& slider = o.brennSliders[i];
        slider->setMinValue(mainRanges[i % 3].first);
        slider->setMaxValue(mainRanges[i % 3].second);
        slider->setContinuous(true);
        slider->setTarget(weak);
        slider->setAction([weak](ui::Control& sender) {
            if (auto self = weak.lock()) self->brennSliderValueChanged(static_cast<XrVerticalSlider&>(sender));
        });
    }
    for (std::size_t i = 0; i < o.curveSliders.size(); ++i) {
        auto& slider = o.curveSliders[i];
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

// Fades both groups and their separators, while the sliders switch at once. Values are left alone,
// so the refresh methods still work on a disabled panel.
void RealtimeTuningSlidersPanel::setUsable(bool enabled) {
    const double alpha = enabled ? 1.0 : 0.5;
    auto& o = outlets_;
    for (ui::View* v : {o.leftControlsView.get(), o.leftSeparator.get(), o.rightSeparator.get(),
                        o.rightControlsView.get()}) {
        v->animator().setAlphaValue(alpha);
    }
    for (auto& slider : o.allSliders) slider->setEnabled(enabled);
}

// ---------------------------------------------------------------- values

RealtimeTuningMappingParameter RealtimeTuningSlidersPanel::curveMapping(int tag) {
    switch (tag) {
        case 1: return RealtimeTuningMappingParameter::vowels;
        case 2: return RealtimeTuningMappingParameter::consonants;
        case 3: return RealtimeTuningMappingParameter::sharpness;
        default: return RealtimeTuningMappingParameter::richness;
    }
}

// Returns null as long as any link from the audio controller to the tuning helper is absent. The
// result follows the ear passed in, so callers ask again for each operation instead of keeping it
// across a change of ear.
std::shared_ptr<RealtimeTunable> RealtimeTuningSlidersPanel::tunable(long ear) const {
    auto controller = deps_->audio ? deps_->audio->brennProcessingController() : nullptr;
    if (!controller) return nullptr;
    auto helper = controller->realtimeTuningHelper();
    if (!helper) return nullptr;
    if (ear == 0) return helper->leftChannel();
    if (ear == 2) return helper->rightChannel();
    return helper;
}

// Compares addresses against the outlets, skipping those not yet built. pinchedSlider is curve(1)
// although its tag is 0: the type numbering starts at 1. A control that matches nothing is logged
// and counts as comfort.
SliderType RealtimeTuningSlidersPanel::typeForSlider(const ui::Control& slider) const {
    const auto& o = outlets_;
    const std::pair<const XrVerticalSlider*, SliderType> table[] = {
        {o.comfortSlider.get(), SliderType::comfort()},   {o.boostSlider.get(), SliderType::boost()},
        {o.fullnessSlider.get(), SliderType::fullness()}, {o.pinchedSlider.get(), SliderType::curve(1)},
        {o.vowelsSlider.get(), SliderType::curve(2)},     {o.consonantsSlider.get(), SliderType::curve(3)},
        {o.muffledSlider.get(), SliderType::curve(4)}};
    for (const auto& [outlet, type] : table)
        if (outlet && outlet == &slider) return type;
    VLOG_ERROR("Slider type is unknown!");
    return SliderType::comfort();
}

// Has to run again whenever the ear changes, as the ear is part of the text read out. Ears 0 and 2
// take the singular "ear", the rest "ears".
void RealtimeTuningSlidersPanel::relabel(const std::vector<std::shared_ptr<XrVerticalSlider>>& sliders) {
    const long ear = selectedEar();
    std::string words = tracking_value::ear(static_cast<int>(ear));
    std::transform(words.begin(), words.end(), words.begin(), [](unsigned char c) { return std::tolower(c); });
    words += (ear == 0 || ear == 2) ? " ear" : " ears";
    for (auto& slider : sliders) slider->accessibilityLabel = slider->identifier + " for " + words;
}

// Does nothing before setUp has filled the list. When there is no model yet, the sliders are sent
// to 0, which is also how a rejected move is undone.
void RealtimeTuningSlidersPanel::updateBrennSliders(bool animated) {
    const auto& sliders = outlets_.brennSliders;
    if (sliders.empty()) return;
    auto target = tunable(selectedEar());
    for (auto& slider : sliders) {
        const double value = target ? target->value(mainMapping(typeForSlider(*slider))) : 0.0;
        if (animated) slider->animator().setValue("doubleValue", value);
        else slider->setDoubleValue(value);
    }
    relabel(sliders);
}

// Moves the knobs and hands the curve the same targets as fractions. Both use the same animated
// flag, so knobs and curve either jump together or travel together.
void RealtimeTuningSlidersPanel::updateCurveSliders(bool animated) {
    const auto& sliders = outlets_.curveSliders;
    if (sliders.empty()) return;
    auto target = tunable(selectedEar());
    std::vector<double> positions;
    for (std::size_t i = 0; i < sliders.size(); ++i) {
        auto& slider = sliders[i];
        const double value = target ? target->value(curveMapping(static_cast<int>(i))) : 0.0;
        if (animated) slider->animator().setValue("doubleValue", value);
        else slider->setDoubleValue(value);
        // Taken from the target value, because during an animation the slider itself may still
        // hold an earlier one.
        positions.push_back(position(*slider, value));
    }
    relabel(sliders);
    updateCurveView(positions, animated);
}

// Sets the curve's points at once, or moves them in a straight line over 0.2 s from where they
// stand now.
void RealtimeTuningSlidersPanel::updateCurveView(const std::vector<double>& values, bool animated) {
    auto& curveView = outlets_.curveView;
    if (!animated) {
        curveView->progressValues = values;
        curveView->setNeedsDisplay();
        return;
    }
    std::vector<double> start = curveView->progressValues;
    // A curve that has no points yet starts from the middle, the same 0.5 the sliders are given in
    // build.
    if (start.empty()) start.assign(values.size(), 0.5);
    // The animation must not keep the view alive; once the view is gone, its frames do nothing.
    std::weak_ptr<CurveView> weakCurve = curveView;
    // A knob the user takes hold of leaves this animation (see cancelAnimations).
    auto released = std::make_shared<std::vector<bool>>(values.size(), false);
    // The member is only a weak reference, and the callback holds the flags. When the animation
    // ends and lets go of them, cancelAnimations finds nothing to release.
    curveAnimationReleased_ = released;
    XrDisplayLink::run(0.2, [weakCurve, start, values, released](double t) {
        auto curve = weakCurve.lock();
        if (!curve) return;
        const std::size_t n = std::min(start.size(), values.size());
        // Grows the list if the targets have more points than the curve, and never shrinks it.
        curve->progressValues.resize(std::max(curve->progressValues.size(), n));
        // The last frame lands exactly on the targets.
        for (std::size_t i = 0; i < n; ++i) {
            // A released point is skipped even on the last frame, so the position set by the drag
            // stays.
            if ((*released)[i]) continue;
            // From 0.2 to 0.8, t = 0.5 gives 0.2 + 0.6 * 0.5 = 0.5. At the end the target is
            // assigned directly, so no rounding error remains.
            curve->progressValues[i] = t >= 1.0 ? values[i] : start[i] + (values[i] - start[i]) * t;
        }
        curve->setNeedsDisplay();
    });
}

// The user's drag wins over a refresh still animating: the knob follows the pointer at
// once and the curve under it is no longer moved back to the refresh's target.
void RealtimeTuningSlidersPanel::cancelAnimations(XrVerticalSlider& slider) {
    slider.layer().removeAnimation("view:doubleValue");
    slider.layer().removeAnimation("view:floatValue");
    slider.setNeedsDisplay();
    // Only curve sliders have a point to release; for a main slider the loop matches nothing. The
    // second bound guards against a flag list shorter than the slider list.
    if (auto released = curveAnimationReleased_.lock()) {
        const auto& curves = outlets_.curveSliders;
        for (std::size_t i = 0; i < curves.size() && i < released->size(); ++i)
            if (curves[i].get() == &slider) (*released)[i] = true;
    }
}

// ---------------------------------------------------------------- moves

void RealtimeTuningSlidersPanel::brennSliderValueChanged(XrVerticalSlider& sender) {
    auto target = tunable(selectedEar());
    if (!target) {
        // Nothing to tune yet: the knob goes back and nothing is reported.
        updateBrennSliders(false);
        return;
    }
    const auto mapping = mainMapping(typeForSlider(sender));
    if (!movedAwayFrom(sender, target->value(mapping))) return;
    cancelAnimations(sender);
    target->setValue(sender.doubleValue(), mapping);
    scheduleFinish(sender);
}

// A slider shows a value outside its range pinned at its end: a click that leaves the
// knob there is no move, and the profile keeps its own value.
bool RealtimeTuningSlidersPanel::movedAwayFrom(const ui::Slider& slider, double modelValue) {
    // With a range of 0 to 1 and a model value of 1.3, the knob sits at 1. A click that leaves it
    // there compares 1 with 1 and is no move, so 1.3 survives; dragging to 0.9 is one. The
    // comparison is exact, so the smallest difference counts.
    return slider.doubleValue() != std::clamp(modelValue, slider.minValue(), slider.maxValue());
}

void RealtimeTuningSlidersPanel::curveSliderValueChanged(XrVerticalSlider& sender) {
    auto target = tunable(selectedEar());
    if (!target) {
        updateCurveSliders(false);
        return;
    }
    // Tested before the curve is touched, so a click without a move neither redraws it nor writes
    // to the model.
    if (!movedAwayFrom(sender, target->value(curveMapping(sender.tag)))) return;
    cancelAnimations(sender);
    std::vector<double> positions;
    // All four points are taken from the knobs, because progressValues is replaced as a whole and
    // not point by point.
    for (auto& slider : outlets_.curveSliders) positions.push_back(position(*slider, slider->doubleValue()));
    outlets_.curveView->progressValues = positions;
    outlets_.curveView->setNeedsDisplay();
    target->setValue(sender.doubleValue(), curveMapping(sender.tag));
    scheduleFinish(sender);
}

void RealtimeTuningSlidersPanel::scheduleFinish(XrVerticalSlider& sender) {
    // One report per interaction: every further change replaces the pending one.
    auto& timer = finishTimers_[&sender];
    if (timer) timer->invalidate();
    std::weak_ptr<RealtimeTuningSlidersPanel> weak = weak_from_this();
    const XrVerticalSlider* key = &sender;
    // A delay of 0 still waits for the main run loop, so the report runs after the current change
    // has been handled.
    timer = foundation::RunLoop::main().scheduleTimer(0, false, [weak, key](foundation::Timer&) {
        auto self = weak.lock();
        if (!self) return;
        self->finishTimers_.erase(key);
        // The key is only compared, never dereferenced; the slider passed on comes from the
        // panel's own list.
        for (auto& slider : self->outlets_.allSliders)
            if (slider.get() == key) self->sliderFinished(*slider);
    });
}

// Ear and value are read now, not when the change was made. The notification goes out even when
// there is no tracking service.
void RealtimeTuningSlidersPanel::sliderFinished(XrVerticalSlider& sender) {
    const std::string ear = tracking_value::ear(static_cast<int>(selectedEar()));
    if (deps_->tracking) {
        auto event = RealtimeTuningTracking::sliderMoved(sender.identifier, ear, sender.doubleValue());
        deps_->tracking->track(event, event.parameters());
    }
    foundation::UserInfo info;
    // Carries the type's raw value, not the identifier that tracking gets, so renaming an
    // identifier does not affect listeners.
    info["slider_name"] = typeForSlider(sender).rawValue();
    deps_->notificationCenter().post(kSliderMoved, nullptr, std::move(info));
}

}  // namespace app
