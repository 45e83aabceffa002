// The wizard window with a Markdown step mid-countdown, rendered offscreen at 2x.
#include <gtest/gtest.h>

#include <iostream>

#include "app/wizard/tuning_wizard_content.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "foundation/run_loop.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/window.h"

using namespace app;

TEST(WizardWindowSnapshot, MarkdownStepWithItsCountdown) {
    ui::qt::install(ui::testing::Driver::application());
    foundation::VirtualClock clock;
    auto screen = std::make_shared<TuningWizardViewController>();
    auto window = ui::Window::make({200, 200, 560, 400});
    window->setContentViewController(screen);
    window->makeKeyAndOrderFront();
    clock.advance(0.1);

    TuningWizard::VisualStep::Fields f;
    f.id = "512";
    f.description = "Now, toggle between “SAVED_PROFILE_511” and *Sample Profile 3* in the profile list.\n\n"
                    "Listen to each for a while, then tell us which one **you prefer**.";
    f.options = {{"I prefer “SAVED_PROFILE_511”", TuningWizardContent::step999()},
                 {"I prefer Sample 3", TuningWizardContent::step999()}};
    screen->showStep(TuningWizard::VisualStep(std::move(f)), {{"SAVED_PROFILE_511", "Evening_news *mix*"}});
    screen->setBackButtonShown(true);
    screen->setTestAudioButtonShown(true);
    screen->setTestAudioButtonTitle("Stop Test Audio");
    screen->setPlaybackIndicatorActive(true);
    screen->showArrows({TuningWizard::Control::playTestAudioButton});
    screen->disableOptionButtons();
    screen->showCountdown(10, [] {});
    clock.advance(3.2);

    auto png = ui::testing::Driver::snapshotFolder() / "wizard_window_markdown_countdown.png";
    ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
    std::cout << png << "\n";
    window->close();
}
