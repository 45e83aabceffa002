// The tuning window as the tuning wizard sees it: dimming, arrows and the profile
// questions of TuningWizardPresentable.
#include <algorithm>

#include "app/controls/animation_shortcuts.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "configuration/config.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"

namespace app {

using TuningWizard::Control;

namespace {

constexpr double kDimmedAlpha = 0.2;
constexpr double kArrowInterval = 0.15;
constexpr double kEarArrowScale = 1.7;
constexpr double kEarArrowDistance = 145;

bool isFlatSet(const DspParametersSet& set, const std::string& flatProfileId) {
    return set.hearingProfileId() ==
           (flatProfileId.empty() ? configuration::Config::flatProfileId() : flatProfileId);
}

}  // namespace

std::vector<std::shared_ptr<ui::View>> RealtimeTuningViewController::views(Control control) const {
    switch (control) {
        case Control::volumeSlider: return {systemVolumeSlider, volumeLabel};
        case Control::profileSelector: return {profileSelector, profileLabel};
        case Control::profileActionsButton: return {profileActionButton};
        case Control::earSelector: return {earSelector, earSelectorLabel};
        case Control::listeningDeviceSelector: return {outputDeviceSelector, outputDeviceLabel};
        case Control::aurvaneSwitch: return {aurvaneSwitch, aurvaneLabel};
        case Control::comfortSlider: return {comfortSlider, comfortLabel};
        case Control::boostSlider: return {boostSlider, boostLabel};
        case Control::fullnessSlider: return {fullnessSlider, fullnessLabel};
        case Control::curve1Slider: return {pinchedSlider, richLabel};
        case Control::curve2Slider: return {vowelsSlider, vowelsLabel};
        case Control::curve3Slider: return {consonantsSlider, consonantsLabel};
        case Control::curve4Slider: return {muffledSlider, sharpLabel};
        case Control::playTestAudioButton: return {};
    }
    return {};
}

void RealtimeTuningViewController::dimForWizard(const std::vector<Control>& controls) {
    auto contains = [&](Control c) { return std::find(controls.begin(), controls.end(), c) != controls.end(); };
    for (Control control : TuningWizard::realtimeTuningControls()) {
        const bool on = contains(control);
        for (const auto& view : views(control)) {
            if (!view) continue;
            view->animator().setAlphaValue(on ? 1.0 : kDimmedAlpha);
            if (auto* asControl = dynamic_cast<ui::Control*>(view.get())) asControl->setEnabled(on);
        }
    }
}

void RealtimeTuningViewController::keepWizardHighlight() {
    if (wizardHighlight_) dimForWizard(*wizardHighlight_);
}

void RealtimeTuningViewController::highlight(const std::vector<Control>& controls) {
    const bool restore = controls == TuningWizard::realtimeTuningControls();
    dimForWizard(controls);
    // A profile saved or chosen meanwhile redraws the control panel: the step's dimming
    // must outlive that.
    if (restore)
        wizardHighlight_.reset();
    else
        wizardHighlight_ = controls;

    if (restore) {
        // Arrows still to come from the step being left would appear on a window that
        // has been handed back, and stay there bouncing.
        ++arrowGeneration_;
        auto arrows = std::exchange(wizardArrows, {});
        for (const auto& arrow : arrows) {
            runAnimationGroup(0.3, nullptr, [&] { arrow->animator().setAlphaValue(0); },
                              [arrow] { arrow->removeFromSuperview(); });
        }
    } else {
        // The arrows come one after another, 0.15 s apart.
        std::weak_ptr<RealtimeTuningViewController> weak =
            std::static_pointer_cast<RealtimeTuningViewController>(shared_from_this());
        std::size_t i = 0;
        for (Control control : controls) {
            auto viewsOfControl = views(control);
            if (viewsOfControl.empty() || !viewsOfControl.front()) continue;
            std::weak_ptr<ui::View> target = viewsOfControl.front();
            const std::uint64_t generation = arrowGeneration_;
            foundation::RunLoop::main().postAfter(kArrowInterval * static_cast<double>(++i), [weak, target, generation] {
                auto self = weak.lock();
                auto view = target.lock();
                if (self && view && self->arrowGeneration_ == generation) self->addArrow(*view);
            });
        }
    }

    const bool curveShown = std::any_of(controls.begin(), controls.end(), [](Control c) {
        return c == Control::curve1Slider || c == Control::curve2Slider || c == Control::curve3Slider ||
               c == Control::curve4Slider;
    });
    if (curveView) curveView->animator().setAlphaValue(curveShown ? 1.0 : kDimmedAlpha);
}

std::optional<ArrowImageView::Position> RealtimeTuningViewController::arrowPosition(const ui::View& view) const {
    using P = ArrowImageView::Position;
    auto is = [&](const auto& outlet) { return outlet && outlet.get() == &view; };
    if (is(systemVolumeSlider) || is(profileSelector) || is(profileActionButton)) return P::bottomLeft;
    if (is(earSelector)) return P::topLeft;
    if (is(outputDeviceSelector) || is(aurvaneSwitch)) return P::bottomLeft;
    for (const auto& slider : {comfortSlider, boostSlider, fullnessSlider})
        if (is(slider)) return slider->doubleValue() > midValue(*slider) ? P::bottomRight : P::topRight;
    for (const auto& slider : {pinchedSlider, vowelsSlider, consonantsSlider, muffledSlider})
        if (is(slider)) return slider->doubleValue() > midValue(*slider) ? P::bottomLeft : P::topLeft;
    return std::nullopt;
}

void RealtimeTuningViewController::addArrow(ui::View& view) {
    auto position = arrowPosition(view);
    if (!position) return;
    auto make = [&](ArrowImageView::Position p) {
        auto image = ArrowImageView::positionImage(p);
        const ui::Size size = image ? image->size() : ui::Size{40, 40};
        auto arrow = std::make_shared<ArrowImageView>(ui::Rect{{0, 0}, size});
        arrow->pointedView = std::static_pointer_cast<ui::View>(view.shared_from_this());
        arrow->position = p;
        arrow->setImage(image);
        // Placed before the bounce starts: a bounce leg animates from where the arrow is.
        reposition(*arrow);
        arrow->animate();
        arrow->setAlphaValue(0);
        this->view().addSubview(arrow);
        arrow->animator().setAlphaValue(1);
        wizardArrows.push_back(arrow);
    };
    make(*position);
    // The ear selector gets an arrow at each end.
    if (earSelector && &view == earSelector.get()) make(ArrowImageView::Position::topRight);
}

void RealtimeTuningViewController::reposition(ArrowImageView& arrow) {
    auto pointed = arrow.pointedView.lock();
    if (!pointed) return;
    const ui::View* v = pointed.get();
    auto is = [&](const auto& outlet) { return outlet && outlet.get() == v; };
    const ui::Size imageSize = arrow.image() ? arrow.image()->size() : arrow.frame().size;
    auto place = [&](ui::Point origin) { arrow.setFrameOrigin(origin); };

    if (is(systemVolumeSlider)) {
        auto* cell = systemVolumeSlider->customCell();
        if (!cell) return;
        const ui::Rect knob = cell->knobRect(*systemVolumeSlider);
        place(view().convertPoint({knob.midX() - imageSize.width, knob.midY() + 3 + imageSize.height},
                                  systemVolumeSlider.get()));
        return;
    }
    // The selectors sit in group views: their frames are taken over to the root view.
    const ui::Rect raw = pointed->frame();
    const ui::Point o = view().convertPoint(raw.origin, pointed->superview());
    const ui::Rect f{o, raw.size};
    if (is(profileSelector)) return place({f.minX(), f.minY() - 70});
    if (is(profileActionButton)) return place({f.minX() - 75, f.minY() - 65});
    if (is(earSelector)) {
        const double dx = arrow.position == ArrowImageView::Position::topRight ? kEarArrowDistance : 0;
        arrow.setFrame({{f.minX() - 20 + dx, f.midY() + 15},
                        {imageSize.width / kEarArrowScale, imageSize.height / kEarArrowScale}});
        return;
    }
    if (is(outputDeviceSelector)) return place({f.minX(), f.minY() - 68});
    if (is(aurvaneSwitch)) return place({f.minX() - 60, f.minY() - 94});
    for (const auto& slider : {comfortSlider, boostSlider, fullnessSlider}) {
        if (!is(slider)) continue;
        auto* cell = slider->xrCell();
        if (!cell) return;
        const ui::Rect knob = cell->knobRect();
        const double up = arrow.position == ArrowImageView::Position::bottomRight ? imageSize.height : 0;
        return place(view().convertPoint({knob.midX(), knob.midY() + up}, slider.get()));
    }
    for (const auto& slider : {pinchedSlider, vowelsSlider, consonantsSlider, muffledSlider}) {
        if (!is(slider)) continue;
        auto* cell = slider->xrCell();
        if (!cell) return;
        const ui::Rect knob = cell->knobRect();
        const double up = arrow.position == ArrowImageView::Position::bottomLeft ? imageSize.height : 0;
        return place(view().convertPoint({knob.midX() - imageSize.width, knob.midY() + up}, slider.get()));
    }
}

void RealtimeTuningViewController::repositionWizardArrows() {
    for (const auto& arrow : wizardArrows) reposition(*arrow);
}

std::optional<ui::Point> RealtimeTuningViewController::haloCentre(Control control) {
    auto knobCentre = [&](const std::shared_ptr<XrVerticalSlider>& slider) -> std::optional<ui::Point> {
        if (!slider) return std::nullopt;
        auto* cell = slider->xrCell();
        if (!cell) return std::nullopt;
        const ui::Rect knob = cell->knobRect();
        return view().convertPoint({knob.midX(), knob.midY()}, slider.get());
    };
    switch (control) {
        case Control::volumeSlider: {
            if (!systemVolumeSlider) return std::nullopt;
            auto* cell = systemVolumeSlider->customCell();
            if (!cell) return std::nullopt;
            const ui::Rect knob = cell->knobRect(*systemVolumeSlider);
            return view().convertPoint({knob.midX(), knob.midY() + 3}, systemVolumeSlider.get());
        }
        case Control::profileSelector: {
            if (!profileSelector) return std::nullopt;
            const ui::Rect f = profileSelector->frame();
            return view().convertPoint({f.midX(), f.midY()}, profileSelector->superview());
        }
        case Control::comfortSlider: return knobCentre(comfortSlider);
        case Control::boostSlider: return knobCentre(boostSlider);
        case Control::fullnessSlider: return knobCentre(fullnessSlider);
        case Control::curve1Slider: return knobCentre(pinchedSlider);
        case Control::curve2Slider: return knobCentre(vowelsSlider);
        case Control::curve3Slider: return knobCentre(consonantsSlider);
        case Control::curve4Slider: return knobCentre(muffledSlider);
        default: return std::nullopt;
    }
}

void RealtimeTuningViewController::showHalo(Control control) {
    auto centre = haloCentre(control);
    if (!centre) return;
    enum class Then { pulse, slideHorizontally, slideVertically };
    const Then then = control == Control::volumeSlider     ? Then::slideHorizontally
                      : control == Control::profileSelector ? Then::pulse
                                                            : Then::slideVertically;
    auto mark = std::make_shared<HaloMark>();
    // The halo it replaces goes on with its own showing and removes itself.
    fairyDust = mark;
    mark->hasSparkles = then != Then::pulse;
    mark->sparklesRandomSource = haloRandomSource;
    mark->place(view(), *centre);
    auto weak = weakSelf();
    mark->appear([weak, mark, then] {
        auto self = weak.lock();
        if (!self) return;
        // Replaced or removed meanwhile: this halo only goes away.
        if (self->fairyDust != mark) {
            if (self->fairyDust) mark->disappear();
            return;
        }
        auto done = [weak, mark] {
            auto self = weak.lock();
            if (self && self->fairyDust) mark->disappear();
        };
        switch (then) {
            case Then::pulse: mark->pulse(done); break;
            case Then::slideHorizontally: mark->slideHorizontally(done); break;
            case Then::slideVertically: mark->slideVertically(done); break;
        }
    });
}

void RealtimeTuningViewController::removeHalo() {
    if (fairyDust) fairyDust->disappear();
    fairyDust.reset();
}

// A step is left: the halo shown last fades out.
void RealtimeTuningViewController::dismissHalo() {
    if (fairyDust) fairyDust->disappear();
}

std::shared_ptr<DspParametersSet> RealtimeTuningViewController::selectedWizardProfile() {
    auto observer = dspParametersCacheObserver();
    if (!observer || !profileSelector) return nullptr;
    return observer->parametersSetAt(profileSelector->indexOfSelectedItem());
}

std::string RealtimeTuningViewController::currentProfileName() {
    auto set = selectedWizardProfile();
    return set ? set->name() : std::string("Unknown Profile");
}

bool RealtimeTuningViewController::isSelected(const TuningWizard::Profile& profile) {
    auto set = selectedWizardProfile();
    if (!set) return false;
    if (profile.kind() == TuningWizard::Profile::Kind::flat) return isFlatSet(*set, deps_.flatProfileId);
    if (profile.kind() != TuningWizard::Profile::Kind::custom)
        return set->optimizationAlgorithmId() == "xr_preset" && set->stableId() == profile.stableId();
    if (isFlatSet(*set, deps_.flatProfileId) || set->optimizationAlgorithmId() == "xr_preset") return false;
    return set->name() == profile.name();
}

void RealtimeTuningViewController::select(const TuningWizard::Profile& profile) {
    if (!profileSelector) return;
    auto observer = dspParametersCacheObserver();
    std::optional<long> index;
    if (profile.kind() == TuningWizard::Profile::Kind::custom) {
        // A custom profile by its name, never a sample or the flat profile that shares it.
        const auto titles = profileSelector->itemTitles();
        for (std::size_t i = 0; i < titles.size(); ++i) {
            auto set = observer ? observer->parametersSetAt(static_cast<std::ptrdiff_t>(i)) : nullptr;
            if (set && (isFlatSet(*set, deps_.flatProfileId) || set->optimizationAlgorithmId() == "xr_preset")) continue;
            if (titles[i] == profile.name()) {
                index = static_cast<long>(i);
                break;
            }
        }
    } else {
        if (!observer) return;
        // The flat profile by its hearing-profile id, a sample by its stable id: the
        // pop-up lists the observed profiles in order, so the index is the set's.
        for (std::size_t i = 0; i < observer->count(); ++i) {
            auto set = observer->parametersSetAt(static_cast<std::ptrdiff_t>(i));
            if (!set) continue;
            const bool match = profile.kind() == TuningWizard::Profile::Kind::flat
                                   ? isFlatSet(*set, deps_.flatProfileId)
                                   : set->optimizationAlgorithmId() == "xr_preset" && set->stableId() == profile.stableId();
            if (match) {
                index = static_cast<long>(i);
                break;
            }
        }
    }
    if (!index || *index >= static_cast<long>(profileSelector->numberOfItems()) ||
        *index == profileSelector->indexOfSelectedItem())
        return;
    profileSelector->selectItem(*index);
    // As the user's choice: applies the profile and tells the wizard.
    profileDidChange(*profileSelector);
}

}  // namespace app
