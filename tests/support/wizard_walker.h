#pragma once
// Walks the tuning wizard on screen as a user would, through the UI layer's test
// driver: on each step it does what the step waits for on the tuning window (picks the
// profile in the pop-up, drags the slider, saves under a new name, moves the volume,
// starts the test audio), toggles the ear where the step points at it, then presses
// the option. Time passes only through the caller's hooks, so a virtual clock drives
// every countdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "app/tuning_window/realtime_tuning_view_controller.h"
#include "app/tuning_window/tuning_popovers.h"
#include "app/wizard/tuning_wizard.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "configuration/config.h"
#include "ui/fit_report.h"
#include "ui/testing/driver.h"

namespace test_support {

class WizardWalker {
public:
    struct Hooks {
        std::function<app::TuningWizardViewController*()> wizardScreen;
        std::function<app::RealtimeTuningViewController*()> tuningScreen;
        // Lets `seconds` pass (and the desktop draw meanwhile).
        std::function<void(double seconds)> wait;
        // Lets time pass until `done()`, at most `limit` seconds; returns done().
        std::function<bool(const std::function<bool()>& done, double limit)> waitUntil;
        // Whether a run is still on.
        std::function<bool()> running;
        // Plugs wired headphones in, for a step that waits for them.
        std::function<void()> connectWiredHeadset;
        // Called with each step shown, before (acted false) and after (true) what it waits for.
        std::function<void(const std::string& step, bool acted)> look;
    };

    WizardWalker(ui::testing::Driver& driver, Hooks hooks) : driver_(driver), hooks_(std::move(hooks)) {}

    // Option pressed per step id (0 where none is named), and steps where Back is
    // pressed once before anything else.
    std::map<std::string, std::size_t> choices;
    std::set<std::string> backOnceAt;

    // The ids of the steps seen, in order.
    std::vector<std::string> seen;

    // Answers steps until the run ends; a gtest failure names the step it stopped at.
    void walkToTheEnd(int maxSteps = 200) {
        for (int i = 0; i < maxSteps && hooks_.running(); ++i) {
            answerStep();
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_FALSE(hooks_.running()) << "the run did not end; last step " << (seen.empty() ? "none" : seen.back());
    }

    // Does what the shown step waits for, then presses its option.
    void answerStep() {
        auto* wizard = hooks_.wizardScreen();
        ASSERT_NE(wizard, nullptr) << "no wizard window";
        ASSERT_NE(hooks_.tuningScreen(), nullptr) << "no tuning window";
        ASSERT_TRUE(wizard->currentStep()) << "no step shown";
        const app::TuningWizard::VisualStep step = *wizard->currentStep();
        const std::string id = step.id();
        seen.push_back(id);
        if (hooks_.look) hooks_.look(id, false);

        if (backOnceAt.erase(id) && wizard->backButton && !wizard->backButton->isHidden()) {
            press(*wizard->backButton);
            return;
        }
        const std::size_t option = choices.count(id) ? choices.at(id) : 0;
        ASSERT_LT(option, step.options().size()) << "step " << id;
        auto& button = *wizard->buttons().at(option);

        if (std::find(step.highlights().begin(), step.highlights().end(), app::TuningWizard::Control::earSelector) !=
            step.highlights().end()) {
            toggleEar();
        }
        if (step.interaction() && !button.isEnabled()) {
            if (!doWhatItWaitsFor(id, *step.interaction())) return;  // the run moved on by itself
            if (::testing::Test::HasFatalFailure()) return;
        }
        if (hooks_.look && !std::exchange(looked_, false)) hooks_.look(id, true);
        ASSERT_TRUE(hooks_.running());
        wizard = hooks_.wizardScreen();
        ASSERT_TRUE(wizard && wizard->currentStep() && wizard->currentStep()->id() == id) << "step " << id << " left";
        ASSERT_TRUE(button.isEnabled()) << "the option of step " << id << " is still locked";
        ASSERT_FALSE(button.isHidden()) << "step " << id;
        checkLayout(id);
        press(button);
    }

    // Both windows as the step shows them: every text whole and every view in its place,
    // and each arrow's tip on or next to the control it points at.
    void checkLayout(const std::string& id) {
        auto* wizard = hooks_.wizardScreen();
        auto& tuningScreen = tuning();
        for (ui::Window* window : {wizard->view().window(), tuningScreen.view().window()}) {
            if (window) {
                EXPECT_EQ(ui::testing::Driver::layoutFaults(*window), "") << "step " << id;
            }
        }
        auto arrows = tuningScreen.presentation().wizardArrows;
        arrows.insert(arrows.end(), wizard->wizardArrows().begin(), wizard->wizardArrows().end());
        for (const auto& arrow : arrows) {
            auto pointed = arrow->pointedView.lock();
            if (!arrow->superview() || !pointed) continue;
            // The bounce lifts an arrow 5 points off its place.
            constexpr double kNear = 8;
            const ui::Point tip = arrow->convertPointToWindow(arrow->tip());
            const ui::Rect control = pointed->convertRectTo(pointed->bounds(), nullptr);
            EXPECT_TRUE(control.insetBy(-kNear, -kNear).contains(tip))
                << "step " << id << ": an arrow points at (" << tip.x << ", " << tip.y << "), not at "
                << ui::describeView(*pointed) << " (" << control.minX() << ", " << control.minY() << ", "
                << control.width() << " x " << control.height() << ")";
        }
    }

private:
    void press(ui::View& view) {
        const ui::Rect b = view.bounds();
        driver_.click(view, {b.midX(), b.midY()});
        hooks_.wait(0.1);
    }

    app::RealtimeTuningViewController& tuning() {
        auto* screen = hooks_.tuningScreen();
        EXPECT_NE(screen, nullptr) << "no tuning window";
        return *screen;
    }

    // Returns false when the step was left by itself (test audio started, profile saved).
    bool doWhatItWaitsFor(const std::string& id, const app::TuningWizard::Interaction& interaction) {
        using Kind = app::TuningWizard::Interaction::Kind;
        switch (interaction.kind()) {
            case Kind::selectProfile:
                chooseProfile(interaction.profile());
                // Seen while the countdown runs, then its time passes.
                if (hooks_.look) hooks_.look(id, true);
                looked_ = true;
                if (interaction.delay() > 0) hooks_.wait(interaction.delay() + 0.1);
                return true;
            case Kind::moveSlider: {
                auto control = interaction.control();
                auto* slider = control ? sliderFor(*control) : nullptr;
                EXPECT_NE(slider, nullptr) << "step " << id;
                if (slider) dragVertically(*slider);
                return true;
            }
            case Kind::moveVolumeSlider: dragVolume(); return true;
            case Kind::connectWiredHeadset:
                EXPECT_TRUE(hooks_.connectWiredHeadset) << "step " << id << " waits for headphones";
                if (hooks_.connectWiredHeadset) hooks_.connectWiredHeadset();
                hooks_.wait(0.5);
                return true;
            case Kind::playTestAudio: {
                auto* wizard = hooks_.wizardScreen();
                EXPECT_FALSE(wizard->testAudioButton->isHidden()) << "step " << id;
                press(*wizard->testAudioButton);
                return stillShowing(id);
            }
            case Kind::saveProfile:
                saveAs("Mine " + id);
                return stillShowing(id);
        }
        return true;
    }

    bool stillShowing(const std::string& id) {
        auto* wizard = hooks_.wizardScreen();
        return hooks_.running() && wizard && wizard->currentStep() && wizard->currentStep()->id() == id;
    }

    // Opens the pop-up and chooses the profile's item.
    void chooseProfile(const app::TuningWizard::Profile& profile) {
        auto& w = tuning();
        auto observer = w.dspParametersCacheObserver();
        ASSERT_TRUE(observer) << "no profile list";
        const std::string flatId = w.dependencies().flatProfileId.empty() ? configuration::Config::flatProfileId()
                                                                          : w.dependencies().flatProfileId;
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < observer->count() && !index; ++i) {
            auto set = observer->parametersSetAt(static_cast<std::ptrdiff_t>(i));
            if (!set) continue;
            using K = app::TuningWizard::Profile::Kind;
            const bool flat = set->hearingProfileId() == flatId;
            const bool sample = set->optimizationAlgorithmId() == "xr_preset";
            if (profile.kind() == K::flat ? flat
                : profile.kind() == K::custom ? !flat && !sample && set->name() == profile.name()
                                              : sample && set->stableId() == profile.stableId())
                index = i;
        }
        ASSERT_TRUE(index) << "no item for " << profile.description();
        auto& selector = *w.profiles().outlets().profileSelector;
        ASSERT_TRUE(selector.isEnabled()) << "the pop-up is locked";
        const ui::Rect b = selector.bounds();
        driver_.click(selector, {b.midX(), b.midY()});
        ASSERT_TRUE(selector.menu().isOpen()) << "the pop-up did not open";
        selector.chooseItem(*index);
        hooks_.wait(0.1);
    }

    ui::Slider* sliderFor(app::TuningWizard::Control control) {
        auto views = tuning().presentation().views(control);
        return views.empty() ? nullptr : dynamic_cast<ui::Slider*>(views.front().get());
    }

    // Drags the knob a quarter of the way, up unless it is in the upper half.
    void dragVertically(ui::Slider& slider) {
        auto* xr = dynamic_cast<app::XrVerticalSlider*>(&slider);
        ASSERT_TRUE(xr && xr->xrCell());
        ASSERT_TRUE(slider.isEnabled()) << "the slider is locked";
        const double before = slider.doubleValue();
        // Taken where the knob shows: at either end half of it is clipped away.
        const ui::Rect knob = xr->xrCell()->knobRect();
        const ui::Rect b = slider.bounds();
        const ui::Point grab{knob.midX(), std::clamp(knob.midY(), b.minY() + 2, b.maxY() - 2)};
        const double dy = (grab.y > b.midY() ? -1 : 1) * b.height() / 4;
        driver_.drag(slider, grab, {grab.x, grab.y + dy}, 6);
        hooks_.wait(0.1);
        EXPECT_NE(slider.doubleValue(), before) << "the drag did not move the knob";
    }

    void dragVolume() {
        auto& w = tuning();
        auto& slider = *w.outlets().systemVolumeSlider;
        ASSERT_TRUE(slider.customCell());
        ASSERT_TRUE(slider.isEnabled()) << "the volume slider is locked";
        const double before = slider.doubleValue();
        const ui::Rect knob = slider.customCell()->knobRect(slider);
        const double dx = (before > 0.5 ? -1 : 1) * slider.bounds().width() / 5;
        driver_.drag(slider, {knob.midX(), knob.midY()}, {knob.midX() + dx, knob.midY()}, 6);
        hooks_.wait(0.1);
        EXPECT_NE(slider.doubleValue(), before) << "the drag did not move the volume";
    }

    // Left ear, then both again: the step's sliders then tune both ears.
    void toggleEar() {
        auto& ear = *tuning().outlets().earSelector;
        if (!ear.isEnabled() || ear.segmentCount() < 2) return;
        const long was = ear.selectedSegment();
        clickSegment(ear, 0);
        EXPECT_EQ(ear.selectedSegment(), 0) << "the left ear was not chosen";
        clickSegment(ear, was < 0 ? 1 : was);
    }
    void clickSegment(app::EarSegmentedControl& ear, long segment) {
        double x = 0;
        for (long i = 0; i < segment; ++i) x += ear.widthForSegment(i);
        x += ear.widthForSegment(segment) / 2;
        driver_.click(ear, {x, ear.bounds().midY()});
        hooks_.wait(0.3);
    }

    // Save As from the profile actions, typing the name into its dialog.
    void saveAs(const std::string& name) {
        auto& w = tuning();
        ASSERT_TRUE(w.profiles().outlets().profileActionButton->isEnabled()) << "the profile actions are locked";
        press(*w.profiles().outlets().profileActionButton);
        ASSERT_TRUE(w.profiles().profileActionsPopover) << "no profile actions";
        auto actions = std::dynamic_pointer_cast<app::ProfileActionsViewController>(
            w.profiles().profileActionsPopover->contentViewController);
        ASSERT_TRUE(actions && actions->saveAsButton);
        driver_.answerNextAlert([name](ui::Alert& alert) {
            auto* field = dynamic_cast<ui::TextField*>(alert.accessoryView.get());
            if (field) field->setStringValue(name);
            return ui::AlertFirstButtonReturn;
        });
        press(*actions->saveAsButton);
        // The cache writes on its own thread; the list selects the new profile once it has.
        EXPECT_TRUE(hooks_.waitUntil([&] { return w.currentProfileName() == name; }, 30.0))
            << "the saved profile " << name << " is not the selected one";
        hooks_.wait(0.1);
    }

    ui::testing::Driver& driver_;
    Hooks hooks_;
    bool looked_ = false;
};

}  // namespace test_support
