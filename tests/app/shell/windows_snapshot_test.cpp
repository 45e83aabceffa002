// The preferences screen, the switch prompt as a sheet on the tuning window and the
// level meters, rendered through Qt offscreen at twice the scale.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>

#include <filesystem>

#include "app/shell/diagnostics_view_controllers.h"
#include "app/desktop/open_at_login_controller.h"
#include "app/shell/preferences_view_controller.h"
#include "app/shell/transitions_mediator.h"
#include "app/common/user_settings.h"
#include "foundation/run_loop.h"
#include "support/services_fixture.h"
#include "ui/qt/layer_painter.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"

namespace {

// Puts the Qt platform and the application's own storyboard on top of the services fixture, so
// that screens are drawn as pixels and can be saved as pictures.
class WindowsSnapshotTest : public shell_test::ServicesTest {
protected:
    // The Qt platform is installed before a test makes a window. The storyboard is emptied before
    // registration, so what an earlier test registered cannot stay in force.
    void SetUp() override {
        ServicesTest::SetUp();
        ui::qt::install(ui::testing::Driver::application());
        services = std::make_unique<app::Services>();
        app::UserSettings::registerDefaults();
        ui::Storyboard::named(app::kMainStoryboard).removeAll();
        app::registerMainStoryboard();
    }
    // The storyboard is looked up by name and outlives the fixture, so its entries are removed
    // before the services they may refer to are torn down.
    void TearDown() override {
        ui::Storyboard::named(app::kMainStoryboard).removeAll();
        ServicesTest::TearDown();
    }
    std::filesystem::path png(const std::string& name) {
        auto folder = ui::testing::Driver::snapshotFolder();
        std::filesystem::create_directories(folder);
        return folder / name;
    }
};

TEST_F(WindowsSnapshotTest, PreferencesWindow) {
    // A throwaway folder stands in for the real autostart folder, so the login item setting of
    // whoever runs the test is not touched.
    const auto autostart = std::filesystem::temp_directory_path() / "velliq-snapshot-autostart";
    app::OpenAtLoginController loginItems({autostart.string(), "/usr/bin/aurvane-velliq", false});
    app::PreferencesViewController::Dependencies d;
    d.services = [this]() -> app::Services& { return *services; };
    d.mediator = [] { return std::shared_ptr<app::TransitionsMediator>(); };
    d.openAtLogin = &loginItems;
    d.version = "2.4.0";
    d.build = "812";
    auto screen = std::make_shared<app::PreferencesViewController>(d);
    auto window = ui::Window::make({0, 0, app::PreferencesViewController::kContentWidth,
                                    app::PreferencesViewController::kContentHeight});
    window->setContentViewController(screen);
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("preferences.png")));
    std::filesystem::remove_all(autostart);
}

TEST_F(WindowsSnapshotTest, SwitchPromptAsASheet) {
    app::TransitionsMediator::Dependencies d;
    d.services = [this]() -> app::Services& { return *services; };
    d.activate = [] {};
    auto mediator = app::TransitionsMediator::create(d);
    // The prompt is a sheet and needs a loaded window to attach to, so the tuning window is shown
    // first.
    mediator->showRealtimeTuningWindow();
    auto& window = *mediator->realtimeTuningWindowController()->window();
    bool answered = false;
    mediator->showSwitchPrompt("Studio Headphones", [&](bool) { answered = true; });
    ASSERT_NE(window.attachedSheet(), nullptr);
    QDialog* dialog = ui::qt::sheetDialog(*window.attachedSheet()->sheetAlert);
    ASSERT_NE(dialog, nullptr);
    // The dialog is sized and pending Qt events are handled before the grab, so the picture shows
    // the finished layout.
    dialog->adjustSize();
    QApplication::processEvents();
    // The sheet hangs from the top edge of the window, centred, as the desktop shows it.
    QImage composed = ui::qt::renderWindow(window, 2);
    // The sheet is a dialog of its own and is grabbed separately, then painted over the window's
    // picture. Both are rendered at scale 2, so their proportions match.
    const QImage sheet = ui::qt::grab(*dialog, 2);
    {
        QPainter painter(&composed);
        painter.drawImage(QPoint((composed.width() - sheet.width()) / 2, 0), sheet);
    }
    EXPECT_TRUE(composed.save(QString::fromStdString(png("switch-prompt-sheet.png").string())));
    // Hiding the prompt answers it. The callback refers to the local variable answered, so the
    // prompt is ended while that variable still exists.
    mediator->hideSwitchPromptIfNeeded();
    EXPECT_TRUE(answered);
}

TEST_F(WindowsSnapshotTest, LevelMeters) {
    auto model = app::MeterViewModel::create();
    auto screen = std::make_shared<app::MeterViewController>(model);
    auto window = ui::Window::make({0, 0, 460, 236});
    window->setContentViewController(screen);
    window->makeKeyAndOrderFront();
    // The input peak of 0.25 lies well under the clip threshold of 1.0 and the output peak of 1.2
    // lies above it, so one picture shows a quiet meter and one past the limit.
    dsp::AudioFeatureFrame frame;
    frame.maxInput = 0.25f;
    frame.maxOutput = 1.2f;
    frame.maxHeadroom = 1.2f;
    frame.clipThreshold = 1.0f;
    model->update(frame);
    // The expected text comes from the model's own formatter, so this checks that the output value
    // reaches its label, not how decibels are written.
    EXPECT_EQ(screen->outputLevelText->stringValue(), app::MeterViewModel::decibelText(1.2f));
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("level-meters.png")));
}

TEST_F(WindowsSnapshotTest, CycleDurations) {
    app::CycleViewModel::Dependencies d;
    d.audio = services->audio;
    auto screen = std::make_shared<app::CycleViewController>(app::CycleViewModel::create(d));
    auto window = ui::Window::make({0, 0, 460, 236});
    window->setContentViewController(screen);
    window->makeKeyAndOrderFront();
    // Lets queued work run before the label is read and the picture taken.
    clock.runPending();
    EXPECT_FALSE(screen->cycleDurationText->stringValue().empty());
    EXPECT_TRUE(ui::testing::Driver::snapshot(*window, png("cycle-durations.png")));
    window->close();
}

}  // namespace
