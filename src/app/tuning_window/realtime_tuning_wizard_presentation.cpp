#include "app/tuning_window/realtime_tuning_wizard_presentation.h"

#include <algorithm>

#include "app/controls/animation_shortcuts.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"

namespace app {

using TuningWizard::Control;

namespace {

constexpr double kDimmedAlpha = 0.2;
constexpr double kArrowInterval = 0.15;
constexpr double kEarArrowScale = 1.7;
constexpr double kEarArrowDistance = 145;

bool isFlatSet(const DspParametersSet& set, const RealtimeTuningDependencies& deps) {
    return set.hearingProfileId() == deps.flatProfile();
}

}  // namespace

RealtimeTuningWizardPresentation::RealtimeTuningWizardPresentation(RealtimeTuningViewController& window)
    : window_(window) {}

std::weak_ptr<RealtimeTuningViewController> RealtimeTuningWizardPresentation::weakWindow() const {
    return std::static_pointer_cast<RealtimeTuningViewController>(window_.shared_from_this());
}

ui::View& RealtimeTuningWizardPresentation::root() { return window_.view(); }

std::vector<std::shared_ptr<ui::View>> RealtimeTuningWizardPresentation::views(Control control) const {
    const auto& w = window_.outlets();
    const auto& p = window_.profiles().outlets();
    const auto& s = window_.sliders().outlets();
    switch (control) {
        case Control::volumeSlider: return {w.systemVolumeSlider, w.volumeLabel};
        case Control::profileSelector: return {p.profileSelector, p.profileLabel};
        case Control::profileActionsButton: return {p.profileActionButton};
        case Control::earSelector: return {w.earSelector, w.earSelectorLabel};
        case Control::listeningDeviceSelector: return {w.outputDeviceSelector, w.outputDeviceLabel};
        case Control::aurvaneSwitch: return {w.aurvaneSwitch, w.aurvaneLabel};
        case Control::comfortSlider: return {s.comfortSlider, s.comfortLabel};
        case Control::boostSlider: return {s.boostSlider, s.boostLabel};
        case Control::fullnessSlider: return {s.fullnessSlider, s.fullnessLabel};
        case Control::curve1Slider: return {s.pinchedSlider, s.richLabel};
        case Control::curve2Slider: return {s.vowelsSlider, s.vowelsLabel};
        case Control::curve3Slider: return {s.consonantsSlider, s.consonantsLabel};
        case Control::curve4Slider: return {s.muffledSlider, s.sharpLabel};
        case Control::playTestAudioButton: return {};
    }
    return {};
}

// ---------------------------------------------------------------- dimming and arrows

void RealtimeTuningWizardPresentation::dimForWizard(const std::vector<Control>& controls) {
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

void RealtimeTuningWizardPresentation::keepWizardHighlight() {
    if (wizardHighlight_) dimForWizard(*wizardHighlight_);
}

void RealtimeTuningWizardPresentation::highlight(const std::vector<Control>& controls) {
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
        auto weak = weakWindow();
        std::size_t i = 0;
        for (Control control : controls) {
            auto viewsOfControl = views(control);
            if (viewsOfControl.empty() || !viewsOfControl.front()) continue;
            std::weak_ptr<ui::View> target = viewsOfControl.front();
            const std::uint64_t generation = arrowGeneration_;
            const double delay = kArrowInterval * static_cast<double>(++i);
            foundation::RunLoop::main().postAfter(delay, [weak, target, generation] {
                auto self = weak.lock();
                auto view = target.lock();
                if (self && view && self->presentation().arrowGeneration_ == generation)
                    self->presentation().addArrow(*view);
            });
        }
    }

    const bool curveShown = std::any_of(controls.begin(), controls.end(), [](Control c) {
        return c == Control::curve1Slider || c == Control::curve2Slider || c == Control::curve3Slider ||
               c == Control::curve4Slider;
    });
    if (const auto& curveView = window_.sliders().outlets().curveView)
        curveView->animator().setAlphaValue(curveShown ? 1.0 : kDimmedAlpha);
}

std::optional<ArrowImageView::Position> RealtimeTuningWizardPresentation::arrowPosition(const ui::View& view) const {
    using P = ArrowImageView::Position;
    const auto& w = window_.outlets();
    const auto& p = window_.profiles().outlets();
    const auto& s = window_.sliders().outlets();
    auto is = [&](const auto& outlet) { return outlet && outlet.get() == &view; };
    if (is(w.systemVolumeSlider) || is(p.profileSelector) || is(p.profileActionButton)) return P::bottomLeft;
    if (is(w.earSelector)) return P::topLeft;
    if (is(w.outputDeviceSelector) || is(w.aurvaneSwitch)) return P::bottomLeft;
    for (const auto& slider : {s.comfortSlider, s.boostSlider, s.fullnessSlider})
        if (is(slider)) return slider->doubleValue() > midValue(*slider) ? P::bottomRight : P::topRight;
    for (const auto& slider : {s.pinchedSlider, s.vowelsSlider, s.consonantsSlider, s.muffledSlider})
        if (is(slider)) return slider->doubleValue() > midValue(*slider) ? P::bottomLeft : P::topLeft;
    return std::nullopt;
}

void RealtimeTuningWizardPresentation::addArrow(ui::View& view) {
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
        root().addSubview(arrow);
        arrow->animator().setAlphaValue(1);
        wizardArrows.push_back(arrow);
    };
    make(*position);
    // The ear selector gets an arrow at each end.
    const auto& earSelector = window_.outlets().earSelector;
    if (earSelector && &view == earSelector.get()) make(ArrowImageView::Position::topRight);
}

void RealtimeTuningWizardPresentation::reposition(ArrowImageView& arrow) {
    auto pointed = arrow.pointedView.lock();
    if (!pointed) return;
    const auto& w = window_.outlets();
    const auto& p = window_.profiles().outlets();
    const auto& s = window_.sliders().outlets();
    ui::View& root = this->root();
    const ui::View* v = pointed.get();
    auto is = [&](const auto& outlet) { return outlet && outlet.get() == v; };
    const ui::Size imageSize = arrow.image() ? arrow.image()->size() : arrow.frame().size;
    auto place = [&](ui::Point origin) { arrow.setFrameOrigin(origin); };

    if (is(w.systemVolumeSlider)) {
        auto* cell = w.systemVolumeSlider->customCell();
        if (!cell) return;
        const ui::Rect knob = cell->knobRect(*w.systemVolumeSlider);
        place(root.convertPoint({knob.midX() - imageSize.width, knob.midY() + 3 + imageSize.height},
                                w.systemVolumeSlider.get()));
        return;
    }
    // The selectors sit in group views: their frames are taken over to the root view.
    const ui::Rect raw = pointed->frame();
    const ui::Point o = root.convertPoint(raw.origin, pointed->superview());
    const ui::Rect f{o, raw.size};
    if (is(p.profileSelector)) return place({f.minX(), f.minY() - 70});
    if (is(p.profileActionButton)) return place({f.minX() - 75, f.minY() - 65});
    if (is(w.earSelector)) {
        const double dx = arrow.position == ArrowImageView::Position::topRight ? kEarArrowDistance : 0;
        arrow.setFrame({{f.minX() - 20 + dx, f.midY() + 15},
                        {imageSize.width / kEarArrowScale, imageSize.height / kEarArrowScale}});
        return;
    }
    if (is(w.outputDeviceSelector)) return place({f.minX(), f.minY() - 68});
    if (is(w.aurvaneSwitch)) return place({f.minX() - 60, f.minY() - 94});
    for (const auto& slider : {s.comfortSlider, s.boostSlider, s.fullnessSlider}) {
        if (!is(slider)) continue;
        auto* cell = slider->xrCell();
        if (!cell) return;
        const ui::Rect knob = cell->knobRect();
        const double up = arrow.position == ArrowImageView::Position::bottomRight ? imageSize.height : 0;
        return place(root.convertPoint({knob.midX(), knob.midY() + up}, slider.get()));
    }
    for (const auto& slider : {s.pinchedSlider, s.vowelsSlider, s.consonantsSlider, s.muffledSlider}) {
        if (!is(slider)) continue;
        auto* cell = slider->xrCell();
        if (!cell) return;
        const ui::Rect knob = cell->knobRect();
        const double up = arrow.position == ArrowImageView::Position::bottomLeft ? imageSize.height : 0;
        return place(root.convertPoint({knob.midX() - imageSize.width, knob.midY() + up}, slider.get()));
    }
}

void RealtimeTuningWizardPresentation::repositionWizardArrows() {
    for (const auto& arrow : wizardArrows) reposition(*arrow);
}

// ---------------------------------------------------------------- halo

std::optional<ui::Point> RealtimeTuningWizardPresentation::haloCentre(Control control) {
    const auto& w = window_.outlets();
    const auto& p = window_.profiles().outlets();
    const auto& s = window_.sliders().outlets();
    ui::View& root = this->root();
    auto knobCentre = [&](const std::shared_ptr<XrVerticalSlider>& slider) -> std::optional<ui::Point> {
        if (!slider) return std::nullopt;
        auto* cell = slider->xrCell();
        if (!cell) return std::nullopt;
        const ui::Rect knob = cell->knobRect();
        return root.convertPoint({knob.midX(), knob.midY()}, slider.get());
    };
    switch (control) {
        case Control::volumeSlider: {
            if (!w.systemVolumeSlider) return std::nullopt;
            auto* cell = w.systemVolumeSlider->customCell();
            if (!cell) return std::nullopt;
            const ui::Rect knob = cell->knobRect(*w.systemVolumeSlider);
            return root.convertPoint({knob.midX(), knob.midY() + 3}, w.systemVolumeSlider.get());
        }
        case Control::profileSelector: {
            if (!p.profileSelector) return std::nullopt;
            const ui::Rect f = p.profileSelector->frame();
            return root.convertPoint({f.midX(), f.midY()}, p.profileSelector->superview());
        }
        case Control::comfortSlider: return knobCentre(s.comfortSlider);
        case Control::boostSlider: return knobCentre(s.boostSlider);
        case Control::fullnessSlider: return knobCentre(s.fullnessSlider);
        case Control::curve1Slider: return knobCentre(s.pinchedSlider);
        case Control::curve2Slider: return knobCentre(s.vowelsSlider);
        case Control::curve3Slider: return knobCentre(s.consonantsSlider);
        case Control::curve4Slider: return knobCentre(s.muffledSlider);
        default: return std::nullopt;
    }
}

void RealtimeTuningWizardPresentation::showHalo(Control control) {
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
    mark->place(root(), *centre);
    auto weak = weakWindow();
    mark->appear([weak, mark, then] {
        auto self = weak.lock();
        if (!self) return;
        auto& presentation = self->presentation();
        // Replaced or removed meanwhile: this halo only goes away.
        if (presentation.fairyDust != mark) {
            if (presentation.fairyDust) mark->disappear();
            return;
        }
        auto done = [weak, mark] {
            auto self = weak.lock();
            if (self && self->presentation().fairyDust) mark->disappear();
        };
        switch (then) {
            case Then::pulse: mark->pulse(done); break;
            case Then::slideHorizontally: mark->slideHorizontally(done); break;
            case Then::slideVertically: mark->slideVertically(done); break;
        }
    });
}

void RealtimeTuningWizardPresentation::removeHalo() {
    if (fairyDust) fairyDust->disappear();
    fairyDust.reset();
}

// A step is left: the halo shown last fades out.
void RealtimeTuningWizardPresentation::dismissHalo() {
    if (fairyDust) fairyDust->disappear();
}

// ---------------------------------------------------------------- profile questions

std::string RealtimeTuningWizardPresentation::currentProfileName() {
    auto set = window_.profiles().selectedCachedSet();
    return set ? set->name() : std::string("Unknown Profile");
}

bool RealtimeTuningWizardPresentation::isSelected(const TuningWizard::Profile& profile) {
    auto set = window_.profiles().selectedCachedSet();
    if (!set) return false;
    const auto& deps = window_.dependencies();
    if (profile.kind() == TuningWizard::Profile::Kind::flat) return isFlatSet(*set, deps);
    if (profile.kind() != TuningWizard::Profile::Kind::custom)
        return set->optimizationAlgorithmId() == "xr_preset" && set->stableId() == profile.stableId();
    if (isFlatSet(*set, deps) || set->optimizationAlgorithmId() == "xr_preset") return false;
    return set->name() == profile.name();
}

void RealtimeTuningWizardPresentation::select(const TuningWizard::Profile& profile) {
    auto& profiles = window_.profiles();
    const auto& selector = profiles.outlets().profileSelector;
    if (!selector) return;
    const auto& deps = window_.dependencies();
    auto observer = profiles.dspParametersCacheObserver();
    std::optional<long> index;
    if (profile.kind() == TuningWizard::Profile::Kind::custom) {
        // A custom profile by its name, never a sample or the flat profile that shares it.
        const auto titles = selector->itemTitles();
        for (std::size_t i = 0; i < titles.size(); ++i) {
            auto set = observer ? observer->parametersSetAt(static_cast<std::ptrdiff_t>(i)) : nullptr;
            if (set && (isFlatSet(*set, deps) || set->optimizationAlgorithmId() == "xr_preset")) continue;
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
            const bool sample =
                set->optimizationAlgorithmId() == "xr_preset" && set->stableId() == profile.stableId();
            const bool match = profile.kind() == TuningWizard::Profile::Kind::flat ? isFlatSet(*set, deps) : sample;
            if (match) {
                index = static_cast<long>(i);
                break;
            }
        }
    }
    if (!index || *index >= static_cast<long>(selector->numberOfItems()) || *index == selector->indexOfSelectedItem())
        return;
    selector->selectItem(*index);
    // As the user's choice: applies the profile and tells the wizard.
    profiles.profileDidChange(*selector);
}

}  // namespace app
