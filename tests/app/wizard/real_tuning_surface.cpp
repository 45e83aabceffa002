// The real tuning window behind the wizard: its controller, the tuning model of the
// audio engine on the simulated devices, and a profile list of the flat profile, the
// seven samples and one of the user's own in a real encrypted cache. The test acts as
// the user on the window's controls and checks what the window shows and what the
// model holds.
#include <algorithm>
#include <cmath>

#include "support/tuning_profiles_test_support.h"
#include "ui/testing/driver.h"
#include "wizard_test_support.h"

namespace wizard_test {

namespace {

using app::RealtimeTuningMappingParameter;
using app::XrVerticalSlider;
using tuning_profiles_test::kFlat;

class RealWindowSurface : public TuningSurface {
public:
    RealWindowSurface() {
        f_.dsp->sync_->storesAdded = true;
        // The first-run guidance has run long ago: it must not start anything here.
        HintFlags::tuningWizard.set();
        f_.import({"flat", 100, nameOf(Profile::flat()), kFlat, "xr_manual", "fb_comp_stereo", 0});
        for (int i = 1; i <= 7; ++i) {
            const auto sample = Profile::sample(i);
            f_.import({"sample" + std::to_string(i), 200.0 + i, nameOf(sample), "", "xr_preset", "fb_comp_stereo",
                       1.0 + i, sample.stableId()});
        }
        f_.import({"old", 5000, kFirstProfile, "hp-1", "xr_manual", "fb_comp_stereo", 3});
        screen_ = &f_.openWindow();
        f_.clock.advance(0.5);
        // The imports end whenever the cache thread answers: start the run on the next
        // whole minute, so its timers fall at the same times from one run to the next.
        f_.clock.advance(std::ceil(f_.clock.now() / 60.0) * 60.0 - f_.clock.now());
        EXPECT_EQ(f_.liveId(), "old") << "the newest is applied";
    }

    foundation::VirtualClock& clock() override { return f_.clock; }
    hal::SimAudioBackend& simulatedDevices() override { return *f_.sim; }
    foundation::NotificationCenter* center() override { return &f_.center; }

    std::string currentProfileName() override { return screen_->currentProfileName(); }
    bool isSelected(const Profile& profile) override { return screen_->isSelected(profile); }
    void select(const Profile& profile) override {
        screen_->select(profile);
        expectApplied();
    }
    Profile selected() override {
        auto set = selectedSet();
        if (!set) return Profile::custom("(none)");
        if (set->hearingProfileId() == kFlat) return Profile::flat();
        if (set->optimizationAlgorithmId() == "xr_preset")
            for (int i = 1; i <= 7; ++i)
                if (Profile::sample(i).stableId() == set->stableId()) return Profile::sample(i);
        return Profile::custom(set->name());
    }
    void preselect(const Profile& profile) override { apply(profile); }

    void forwardHighlight(const std::vector<Control>& controls) override { screen_->highlight(controls); }
    void forwardRepositionArrows() override { screen_->repositionWizardArrows(); }

    // Picks the profile's item in the pop-up as the user would.
    void apply(const Profile& profile) override {
        auto index = indexOf(profile);
        ASSERT_TRUE(index) << "no item for " << profile.description();
        auto& selector = *screen_->profiles().outlets().profileSelector;
        ASSERT_TRUE(selector.isEnabled()) << "the pop-up is locked while the wizard asks for it";
        selector.selectItem(*index);
        screen_->profiles().profileDidChange(selector);
        expectApplied();
    }

    void moveSlider(const std::string& name) override {
        auto slider = sliderNamed(name);
        if (!slider) {
            // Not one of the window's: only the notification can carry it.
            f_.center.post(Notifications::sliderMoved, nullptr, {{UserInfoKeys::sliderName, name}});
            return;
        }
        // A dimmed slider does not move: a wait for it would never end, and the run
        // stops at a locked option.
        if (!slider->isEnabled()) return;
        const double step = (slider->maxValue() - slider->minValue()) / 8;
        const double to = slider->doubleValue() + step <= slider->maxValue() ? slider->doubleValue() + step
                                                                              : slider->doubleValue() - step;
        slider->setDoubleValue(to);
        const auto& curveSliders = screen_->sliders().outlets().curveSliders;
        const bool curve = std::find(curveSliders.begin(), curveSliders.end(), slider) != curveSliders.end();
        if (curve)
            screen_->sliders().curveSliderValueChanged(*slider);
        else
            screen_->sliders().brennSliderValueChanged(*slider);
        f_.clock.advance(0.01);  // the drag is over
        auto tunable = screen_->sliders().tunable(screen_->outlets().earSelector->selectedSegment());
        ASSERT_TRUE(tunable);
        EXPECT_DOUBLE_EQ(tunable->value(mappingOf(*slider)), to) << "the model follows " << name;
    }

    void moveVolume() override {
        auto& slider = *screen_->outlets().systemVolumeSlider;
        ASSERT_TRUE(slider.isEnabled()) << "the volume slider is locked while the wizard waits for it";
        slider.setDoubleValue(slider.doubleValue() > 0.5 ? 0.4 : 0.6);
        screen_->volumeSliderDidChangeValue();
        f_.clock.runPending();
    }

    // Save As from the profile actions, typing the name into its dialog.
    void saveAs(const std::string& name) override {
        driver_.answerNextAlert([name](ui::Alert& alert) {
            static_cast<ui::TextField&>(*alert.accessoryView).setStringValue(name);
            return ui::AlertFirstButtonReturn;
        });
        screen_->profiles().addProfile();
        // The cache writes on its own thread; the list follows once it has.
        EXPECT_TRUE(f_.clock.advanceUntil([&] { return currentProfileName() == name; }, 30.0))
            << "the saved profile is the selected one";
        f_.clock.runPending();
        expectApplied();
    }

    void expectShows(const std::vector<Control>& lit) override {
        auto& w = *screen_;
        const bool restore = lit == realtimeTuningControls();
        std::size_t arrows = 0;
        std::vector<const ui::View*> pointed;
        for (Control c : realtimeTuningControls()) {
            const bool on = std::find(lit.begin(), lit.end(), c) != lit.end();
            const auto views = w.presentation().views(c);
            for (const auto& view : views) {
                EXPECT_DOUBLE_EQ(view->alphaValue(), on ? 1.0 : 0.2) << TuningWizard::name(c);
                if (auto* control = dynamic_cast<ui::Control*>(view.get())) {
                    EXPECT_EQ(control->isEnabled(), on) << TuningWizard::name(c);
                }
            }
            if (on && !restore && !views.empty()) {
                arrows += c == Control::earSelector ? 2 : 1;
                pointed.push_back(views.front().get());
            }
        }
        ASSERT_EQ(w.presentation().wizardArrows.size(), arrows);
        const ui::Rect bounds = w.view().bounds();
        for (const auto& arrow : w.presentation().wizardArrows) {
            auto target = arrow->pointedView.lock();
            EXPECT_NE(std::find(pointed.begin(), pointed.end(), target.get()), pointed.end());
            EXPECT_EQ(arrow->superview(), &w.view());
            EXPECT_DOUBLE_EQ(arrow->alphaValue(), 1.0);
            EXPECT_TRUE(bounds.intersects(arrow->frame())) << "an arrow off the window";
        }
    }

private:
    std::shared_ptr<app::DspParametersSet> selectedSet() const {
        auto observer = screen_->dspParametersCacheObserver();
        return observer
                   ? observer->parametersSetAt(screen_->profiles().outlets().profileSelector->indexOfSelectedItem())
                   : nullptr;
    }
    std::optional<long> indexOf(const Profile& profile) const {
        auto observer = screen_->dspParametersCacheObserver();
        if (!observer) return std::nullopt;
        for (std::size_t i = 0; i < observer->count(); ++i) {
            auto set = observer->parametersSetAt(static_cast<std::ptrdiff_t>(i));
            if (!set) continue;
            const bool flat = set->hearingProfileId() == kFlat;
            const bool sample = set->optimizationAlgorithmId() == "xr_preset";
            const bool match = profile.kind() == Profile::Kind::flat     ? flat
                               : profile.kind() == Profile::Kind::custom ? !flat && !sample && set->name() == profile.name()
                                                                         : sample && set->stableId() == profile.stableId();
            if (match) return static_cast<long>(i);
        }
        return std::nullopt;
    }
    // The engine's tuning model runs the selected profile.
    void expectApplied() {
        f_.clock.advance(0.05);
        auto set = selectedSet();
        ASSERT_TRUE(set);
        EXPECT_EQ(f_.liveId(), set->id()) << "the model holds the selected profile";
    }
    std::shared_ptr<XrVerticalSlider> sliderNamed(const std::string& name) const {
        const auto& w = screen_->sliders().outlets();
        const std::pair<const char*, std::shared_ptr<XrVerticalSlider>> sliders[] = {
            {"comfort", w.comfortSlider}, {"boost", w.boostSlider},       {"fullness", w.fullnessSlider},
            {"curve1", w.pinchedSlider},  {"curve2", w.vowelsSlider},     {"curve3", w.consonantsSlider},
            {"curve4", w.muffledSlider}};
        for (const auto& [n, s] : sliders)
            if (name == n) return s;
        return nullptr;
    }
    RealtimeTuningMappingParameter mappingOf(const XrVerticalSlider& slider) const {
        const auto& w = screen_->sliders().outlets();
        if (&slider == w.comfortSlider.get()) return RealtimeTuningMappingParameter::comfort;
        if (&slider == w.boostSlider.get()) return RealtimeTuningMappingParameter::boost;
        if (&slider == w.fullnessSlider.get()) return RealtimeTuningMappingParameter::fullness;
        return app::RealtimeTuningSlidersPanel::curveMapping(slider.tag);
    }

    tuning_profiles_test::ProfilesFixture f_;
    ui::testing::Driver driver_;
    app::RealtimeTuningViewController* screen_ = nullptr;
};

}  // namespace

std::unique_ptr<TuningSurface> makeTuningSurface() { return std::make_unique<RealWindowSurface>(); }

}  // namespace wizard_test
