#include "app/tuning_window/realtime_tuning_wizard_presentation.h"

#include <algorithm>

#include "app/controls/animation_shortcuts.h"
#include "app/profiles/dsp_parameters_cache_observer.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "ui/fit_report.h"
#include "ui/window.h"

namespace app {

using TuningWizard::Control;

namespace {

constexpr double kDimmedAlpha = 0.2;
constexpr double kArrowInterval = 0.15;
constexpr double kEarArrowScale = 1.7;
// How far an ear arrow's tip sits from its segment's middle, toward the selector's end.
constexpr double kEarArrowLean = 12;
// Between an arrow's tip and its control, and from the control's corner along its edge.
constexpr double kArrowGap = 1, kArrowInset = 12;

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

namespace {

using P = ArrowImageView::Position;

bool onTheLeft(P p) { return p == P::bottomLeft || p == P::topLeft; }
bool below(P p) { return p == P::bottomLeft || p == P::bottomRight; }
P at(bool left, bool under) {
    return left ? (under ? P::bottomLeft : P::topLeft) : (under ? P::bottomRight : P::topRight);
}

// The tip of an arrow at `p` beside `aim` (root coordinates, y up): just off the edge the
// arrow faces, `in` from the corner on its side (a little, unless told).
ui::Point tipFor(P p, const ui::Rect& aim, std::optional<double> inset = std::nullopt) {
    const double in = inset ? *inset : std::min(kArrowInset, aim.width() / 4);
    return {onTheLeft(p) ? aim.minX() + in : aim.maxX() - in,
            below(p) ? aim.minY() - kArrowGap : aim.maxY() + kArrowGap};
}

}  // namespace

void RealtimeTuningWizardPresentation::addArrow(ui::View& view) {
    auto position = arrowPosition(view);
    if (!position) return;
    std::vector<std::weak_ptr<ui::View>> companions;
    for (Control control : TuningWizard::realtimeTuningControls()) {
        auto all = views(control);
        if (all.empty() || all.front().get() != &view) continue;
        for (std::size_t i = 1; i < all.size(); ++i) companions.push_back(all[i]);
    }
    // The sliders' arrows take the side their value leaves free and the ear's sit over
    // its end segments; the others take the first place beside their control that keeps
    // clear of every other view and inside the window.
    auto make = [&](std::vector<P> candidates, int segment, double scale) {
        auto arrow = std::make_shared<ArrowImageView>();
        arrow->pointedView = std::static_pointer_cast<ui::View>(view.shared_from_this());
        arrow->companions = companions;
        arrow->tag = segment;
        root().addSubview(arrow);
        wizardArrows.push_back(arrow);
        auto apply = [&](P p) {
            auto image = ArrowImageView::positionImage(p);
            const ui::Size size = image ? image->size() : ui::Size{40, 40};
            arrow->position = p;
            arrow->setImage(image);
            arrow->setFrameSize({size.width / scale, size.height / scale});
            // Placed before the bounce starts: a bounce leg animates from where the arrow is.
            reposition(*arrow);
        };
        const bool placed = candidates.size() > 1 && std::any_of(candidates.begin(), candidates.end(), [&](P p) {
            apply(p);
            return arrowFits(*arrow);
        });
        // None is clear: the first choice it is.
        if (!placed) apply(candidates.front());
        arrow->animate();
        arrow->setAlphaValue(0);
        arrow->animator().setAlphaValue(1);
    };
    const auto& w = window_.outlets();
    const auto& s = window_.sliders().outlets();
    auto isSlider = [&](const ui::View& v) {
        for (const auto& slider : {s.comfortSlider, s.boostSlider, s.fullnessSlider, s.pinchedSlider, s.vowelsSlider,
                                   s.consonantsSlider, s.muffledSlider})
            if (slider && slider.get() == &v) return true;
        return false;
    };
    if (w.earSelector && &view == w.earSelector.get()) {
        // One at each end: at the first segment and at the last.
        make({P::topLeft}, 0, kEarArrowScale);
        make({P::topRight}, static_cast<int>(std::max<long>(0, w.earSelector->segmentCount() - 1)), kEarArrowScale);
        return;
    }
    // A slider's arrow keeps to the free side of its knob, and to the other side of the
    // knob where the first would leave the slider's panel.
    if (isSlider(view)) return make({*position, at(!onTheLeft(*position), below(*position))}, 0, 1);
    const P p = *position;
    make({p, at(!onTheLeft(p), below(p)), at(onTheLeft(p), !below(p)), at(!onTheLeft(p), !below(p))}, 0, 1);
}

// Clear of every view but its own control's, and inside the window.
bool RealtimeTuningWizardPresentation::arrowFits(const ArrowImageView& arrow) {
    ui::View& root = this->root();
    const ui::Rect f = root.convertRectTo(arrow.bounds(), nullptr);
    if (f.minX() < 0 || f.minY() < 0 || !root.window()) return !root.window();
    const ui::Rect window = root.window()->frame();
    if (f.maxX() > window.width() || f.maxY() > window.height()) return false;
    // What the labels show is known once they have drawn.
    root.window()->displayIfNeeded();
    for (const auto& problem : ui::fitReport(*root.window()).problems)
        if (problem.subject == &arrow || problem.cover == &arrow) return false;
    return true;
}

void RealtimeTuningWizardPresentation::reposition(ArrowImageView& arrow) {
    auto pointed = arrow.pointedView.lock();
    if (!pointed || !arrow.position) return;
    const auto& w = window_.outlets();
    const auto& s = window_.sliders().outlets();
    ui::View& root = this->root();
    const ui::View* v = pointed.get();
    auto is = [&](const auto& outlet) { return outlet && outlet.get() == v; };
    const P p = *arrow.position;
    auto place = [&](ui::Point tip) {
        arrow.setFrameOrigin(ArrowImageView::originForTip(p, arrow.frame().size, tip, root.isFlipped()));
    };

    // The sliders' arrows point at the knob.
    if (is(w.systemVolumeSlider)) {
        auto* cell = w.systemVolumeSlider->customCell();
        if (!cell) return;
        return place(tipFor(p, root.convertRect(cell->knobRect(*w.systemVolumeSlider), w.systemVolumeSlider.get())));
    }
    for (const auto& slider : {s.comfortSlider, s.boostSlider, s.fullnessSlider, s.pinchedSlider, s.vowelsSlider,
                               s.consonantsSlider, s.muffledSlider}) {
        if (!is(slider)) continue;
        auto* cell = slider->xrCell();
        if (!cell) return;
        // The arrow stays over its own knob's column, clear of the sliders beside it.
        const double fx = ArrowImageView::tipFraction(p).x;
        const double inset = arrow.frame().width() * std::max(fx, 1 - fx);
        return place(tipFor(p, root.convertRect(cell->knobRect(), slider.get()), inset));
    }
    // The selectors sit in group views: their frames are taken over to the root view.
    const ui::Rect f = root.convertRect(pointed->bounds(), pointed.get());
    if (is(w.earSelector)) {
        // Down onto its segment's label, from the side of the selector's end.
        double x = f.minX();
        const long segment = std::clamp<long>(arrow.tag, 0, std::max<long>(0, w.earSelector->segmentCount() - 1));
        for (long i = 0; i < segment; ++i) x += w.earSelector->widthForSegment(i);
        const double width = w.earSelector->segmentCount() > 0 ? w.earSelector->widthForSegment(segment) : f.width();
        const double toward = onTheLeft(p) ? kEarArrowLean : -kEarArrowLean;
        return place({x + width / 2 + toward, f.maxY() + kArrowGap});
    }
    place(tipFor(p, f));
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
