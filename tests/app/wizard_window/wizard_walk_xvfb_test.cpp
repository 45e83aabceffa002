// The whole tuning wizard on the desktop backend under a private X server: the real
// coordinator, wizard window and tuning window (its model and the audio engine on the
// simulated devices, a real profile cache), walked through by clicks and drags until the
// run reports its paths. Time is virtual; the desktop draws between the steps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <iostream>
#include <sstream>

#include "app/desktop/services.h"
#include "app/shell/transitions_mediator.h"
#include "app/tracking/tracking_service.h"
#include "support/tuning_profiles_test_support.h"
#include "app/wizard/tuning_wizard_launcher.h"
#include "app/wizard_window/tuning_wizard_run.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "coordinator_test_support.h"
#include "support/wizard_walker.h"
#include "ui/qt/qt_platform.h"
#include "ui/storyboard.h"
#include "ui/testing/driver.h"

namespace {

using namespace app;
using tuning_profiles_test::kFlat;
using Ids = std::vector<std::string>;
namespace TW = TuningWizard;

std::string joined(const Ids& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ",") + id;
    return out;
}
Ids concat(std::initializer_list<Ids> parts) {
    Ids out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Ids split(const std::string& text) {
    Ids out;
    std::stringstream s(text);
    for (std::string id; std::getline(s, id, ',');) out.push_back(id);
    return out;
}

const Ids kWelcome = {"001", "002", "004", "010", "011", "012", "013", "020"};
const Ids kModuleA = {"FTA1", "FTA3", "FTA4", "FTA5", "FTA6", "FTA7", "FTA8", "FTA9", "FTA10", "996", "997"};
const Ids kFlatToB = {"201", "202", "203", "204", "FTB1", "FTB3", "FTB4"};

const char* const kSampleNames[] = {"1 - Light Speech Clarity", "2 - Speech Clarity",  "3 - Enhanced Speech Clarity",
                                    "4 - Louder and Slight",    "5 - Louder and Fuller", "6 - Strong Speech",
                                    "7 - Stronger Speech"};

struct WalkCase {
    std::string name;
    std::map<std::string, std::size_t> choices;
    std::set<std::string> backOnceAt;
    Ids finalPath;
    // Where the walk takes its screenshots: step id, before or after acting.
    std::vector<std::pair<std::string, bool>> screenshots;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class WizardWalk : public ::testing::Test {
protected:
    void startWizard();
    void checkTheEnd(const test_support::WizardWalker& walker);
    test_support::WizardWalker makeWalker(std::vector<std::pair<std::string, bool>> screenshots);

    void SetUp() override {
        ui::qt::install(ui::testing::Driver::application());
        // After the backend: the driver answers the dialogs in place of the desktop's.
        driver = std::make_unique<ui::testing::Driver>();
        f = std::make_unique<tuning_profiles_test::ProfilesFixture>();
        f->dsp->sync_->storesAdded = true;
        HintFlags::tuningWizard.set();  // no first-run start of its own
        f->import({"flat", 100, "Flat", kFlat, "xr_manual", "fb_comp_stereo", 0});
        for (int i = 1; i <= 7; ++i) {
            const auto sample = TW::Profile::sample(i);
            f->import({"sample" + std::to_string(i), 200.0 + i, kSampleNames[i - 1], "", "xr_preset",
                       "fb_comp_stereo", 1.0 + i, sample.stableId()});
        }
        f->import({"old", 5000, "My Old Profile", "hp-1", "xr_manual", "fb_comp_stereo", 3});
        HintFlags::onboardingSlides.clear();

        Services::Factories factories;
        factories.user = [this] { return f->user; };
        factories.reachability = [this] { return f->reachability; };
        factories.dsp = [this](bool) { return f->dsp; };
        factories.audio = [this] { return f->controller; };
        factories.tracking = [this](const std::shared_ptr<ReachabilityService>&) { return f->tracking; };
        services = std::make_unique<Services>(factories);
        TrackingService::setShared(f->tracking);

        mediator = wizard_window_test::makeCoordinator(
            [this] {
                auto screen = RealtimeTuningViewController::make(f->profileDependencies());
                tuningScreen = screen;
                return screen;
            },
            [this]() -> Services& { return *services; },
            [this] {
                auto environment = appWizardEnvironment(f->controller);
                environment.center = &f->center;  // where this tuning window posts
                return environment;
            });
    }

    void TearDown() override {
        if (mediator && mediator->tuningWizard()) mediator->endTuningWizard();
        pump(0.5);
        if (mediator && mediator->realtimeTuningWindowController() &&
            mediator->realtimeTuningWindowController()->isWindowLoaded())
            mediator->realtimeTuningWindowController()->window()->close();
        pump(0.5);
        mediator.reset();
        TrackingService::setShared(nullptr);
        ui::Storyboard::named(kMainStoryboard).removeAll();
        services.reset();
        f.reset();
        driver.reset();
    }

    // Virtual time in short steps, the desktop's events in between; a pop-up menu the
    // walk chose from is closed as the desktop closes it after a choice.
    void pump(double seconds) {
        double left = seconds;
        do {
            const double step = std::min(left, 0.05);
            f->clock.advance(step);
            left -= step;
            for (int i = 0; i < 4 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
            QCoreApplication::processEvents();
        } while (left > 1e-9);
    }

    TuningWizardViewController* wizardScreen() {
        auto& main = *mediator->mainWindowController();
        if (!main.isWindowLoaded()) return nullptr;
        return dynamic_cast<TuningWizardViewController*>(main.window()->contentViewController());
    }

    void screenshot(const std::string& name) {
        pump(1.0);  // arrows, fades and the countdown's first seconds
        const auto folder = ui::testing::Driver::snapshotFolder();
        auto& tuning = *mediator->realtimeTuningWindowController()->window();
        auto& main = *mediator->mainWindowController()->window();
        EXPECT_TRUE(ui::testing::Driver::snapshot(tuning, folder / ("wizard_walk_" + name + "_tuning.png"), 2));
        EXPECT_TRUE(ui::testing::Driver::snapshot(main, folder / ("wizard_walk_" + name + "_wizard.png"), 2));
        // And the X screen as the user sees it, once both windows have drawn what they
        // hold now (the desktop's own repaint timer runs on real time).
        tuning.setNeedsDisplay();
        main.setNeedsDisplay();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        if (auto* screen = QGuiApplication::primaryScreen()) {
            const auto png = folder / ("wizard_walk_" + name + "_screen.png");
            EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString(png.string()), "PNG"));
            std::cout << png << "\n";
        }
    }

    std::unique_ptr<tuning_profiles_test::ProfilesFixture> f;
    std::unique_ptr<Services> services;
    std::shared_ptr<TransitionsMediator> mediator;
    std::weak_ptr<RealtimeTuningViewController> tuningScreen;
    std::unique_ptr<ui::testing::Driver> driver;
};

class WizardWalkFlows : public WizardWalk, public ::testing::WithParamInterface<WalkCase> {};
class WizardWalkTips : public WizardWalk {};

TEST_P(WizardWalkFlows, ClickingThroughEveryStepReachesTheEndAndReportsItsPaths) {
    const auto& c = GetParam();
    startWizard();
    if (HasFatalFailure()) return;

    auto walker = makeWalker(c.screenshots);
    walker.choices = c.choices;
    walker.backOnceAt = c.backOnceAt;
    walker.walkToTheEnd();
    if (HasFatalFailure()) return;
    checkTheEnd(walker);

    // The run reported both paths: the final one as the table has it, the raw one with
    // every step shown, the stepped-back ones too.
    auto finished = f->events("TWFlowFinished");
    ASSERT_EQ(finished.size(), 1u);
    const auto& finalPath = finished[0].parameters.at("final_path");
    const auto& rawPath = finished[0].parameters.at("raw_path");
    std::cout << "final_path: " << finalPath << "\nraw_path: " << rawPath << "\n";
    EXPECT_EQ(finalPath, joined(c.finalPath));
    const Ids raw = split(rawPath);
    Ids rawShown;
    for (const auto& id : raw)
        if (std::find(walker.seen.begin(), walker.seen.end(), id) != walker.seen.end()) rawShown.push_back(id);
    EXPECT_EQ(rawShown, walker.seen) << "every step the walk saw, in order";
    if (c.backOnceAt.empty())
        EXPECT_EQ(rawPath, finalPath);
    else
        EXPECT_GT(raw.size(), c.finalPath.size());
    EXPECT_EQ(f->events("TWFlowBackToPreviousStep").size(), c.backOnceAt.size());
    EXPECT_TRUE(f->events("TWFlowClosedManually").empty());

    // What was saved on the way is in the list.
    auto screen = tuningScreen.lock();
    ASSERT_TRUE(screen);
    for (const auto& id : walker.seen) {
        if (id != "422" && id != "432" && id != "511" && id != "FTA7") continue;
        const auto& names = screen->profiles().profileNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "Mine " + id), names.end()) << id;
    }
}

// "Got it" at 035 ends the wizard's run; the tips tour then runs on the same windows
// to its end, once.
TEST_F(WizardWalkTips, GotItAt035FinishesTheRunThenTheTourRunsToItsEnd) {
    startWizard();
    if (HasFatalFailure()) return;
    auto walker = makeWalker({{"806", false}});
    walker.choices = {{"020", 1}, {"031", 1}, {"032", 1}, {"034", 1}};
    walker.walkToTheEnd();
    if (HasFatalFailure()) return;
    checkTheEnd(walker);
    auto finished = f->events("TWFlowFinished");
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].parameters.at("final_path"), "001,002,004,010,011,012,013,020,022,031,032,033,034,035");
    EXPECT_EQ(finished[1].parameters.at("final_path"), "800,801,802,803,804,805,806,807,808,809");
    EXPECT_EQ(f->events("TWFlowTuningTips").size(), 1u);
    EXPECT_EQ(std::count(walker.seen.begin(), walker.seen.end(), "800"), 1);
    EXPECT_TRUE(HintFlags::onboardingSlides.isSet());
}

void WizardWalk::startWizard() {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under the test X server";
    mediator->showRealtimeTuningWindow();
    pump(0.5);
    mediator->showTuningWizard();
    pump(0.5);
    ASSERT_TRUE(mediator->tuningWizard());
    ASSERT_TRUE(wizardScreen() && wizardScreen()->currentStep());
    EXPECT_EQ(wizardScreen()->currentStep()->id(), "001");
    EXPECT_TRUE(mediator->mainWindowController()->window()->isVisible());
    EXPECT_TRUE(mediator->realtimeTuningWindowController()->window()->isVisible());
}

// The wizard's window is gone and the tuning window is all there again.
void WizardWalk::checkTheEnd(const test_support::WizardWalker&) {
    pump(1.0);
    EXPECT_FALSE(mediator->tuningWizard());
    EXPECT_FALSE(mediator->mainWindowController()->window()->isVisible());
    auto screen = tuningScreen.lock();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->presentation().wizardArrows.empty());
    for (TW::Control control : TW::realtimeTuningControls())
        for (const auto& view : screen->presentation().views(control))
            EXPECT_DOUBLE_EQ(view->alphaValue(), 1.0) << TW::name(control);
}

test_support::WizardWalker WizardWalk::makeWalker(std::vector<std::pair<std::string, bool>> screenshots) {
    return test_support::WizardWalker(
        *driver, {.wizardScreen = [this] { return wizardScreen(); },
                 .tuningScreen = [this] { return tuningScreen.lock().get(); },
                 .wait = [this](double seconds) { pump(seconds); },
                 .waitUntil =
                     [this](const std::function<bool()>& done, double limit) {
                         return f->clock.advanceUntil(
                             [&] {
                                 QCoreApplication::processEvents();
                                 return done();
                             },
                             limit);
                     },
                 .running = [this] { return static_cast<bool>(mediator->tuningWizard()); },
                 .connectWiredHeadset = [this] { f->sim->setJackConnected("BuiltInSpeakerDevice", true); },
                 .look =
                     [this, screenshots](const std::string& step, bool acted) {
                         for (const auto& [id, after] : screenshots)
                             if (id == step && after == acted) screenshot(step + (acted ? "_done" : ""));
                     }});
}

INSTANTIATE_TEST_SUITE_P(
    UnderXvfb, WizardWalkFlows,
    ::testing::Values(
        // Every first option, one step back on the way; both profiles saved and compared.
        WalkCase{"FirstOptionsWithOneStepBack",
                 {},
                 {"013"},
                 concat({kWelcome,
                         {"021", "101", "102", "103", "104", "300", "400", "420", "421", "422", "423", "430", "431",
                          "432", "433"},
                         kModuleA}),
                 {{"421", false}, {"102", true}}},
        // Module B hands over at 400 with sample profile 3 selected, then module A.
        WalkCase{"LowPitchesPreferSample3",
                 {{"021", 1}, {"FTB4", 1}, {"512", 1}, {"400", 1}},
                 {},
                 concat({kWelcome, {"021"}, kFlatToB, {"510", "511", "512", "514", "400"}, kModuleA}),
                 {{"FTA4", false}}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

}  // namespace
