/*
 * Renders the tuning window and its popovers in several states and saves each picture as a PNG in
 * the driver's snapshot folder. Each test installs the Qt platform on the driver's application
 * first, then sets up a WindowFixture, opens the window and passes it or a popover window to
 * snapshot(). The pictures are not compared with anything here; the assertions cover that the
 * saving works and how the hint window relates to the tuning window.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include <iostream>

#include "support/tuning_window_test_support.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"

using tuning_window_test::WindowFixture;

namespace {

// The clock moves one second first, so that fades and delayed updates have landed before the
// picture is taken. A failed ASSERT leaves just this helper, and the calling test goes on.
void snapshot(WindowFixture& f, ui::Window& window, const std::string& name) {
    f.clock.advance(1.0);
    auto png = ui::testing::Driver::snapshotFolder() / (name + ".png");
    ASSERT_TRUE(ui::testing::Driver::snapshot(window, png, 2));
    std::cout << name << ": " << png << "\n";
}

void snapshot(WindowFixture& f, const std::string& name) { snapshot(f, *f.window, name); }

}  // namespace

TEST(TuningWindowSnapshot, SignedInSignedOutAndWithoutTheDriver) {
    ui::qt::install(ui::testing::Driver::application());
    {
        WindowFixture f;
        f.reachability->status = app::Reachability::Connection::unavailable;
        auto& w = f.open();
        // On the Bluetooth headphones, offline, with an update waiting.
        f.controller->selectOutput(f.device("BluetoothHeadphones-01"));
        f.clock.advance(1.0);
        ASSERT_TRUE(f.settle());
        w.updateFound = true;
        // The network is back before the notification goes out, so the saved picture is of the
        // online panel.
        f.reachability->status = app::Reachability::Connection::wifi;
        f.post("reachabilityChanged");
        snapshot(f, "tuning_window_signed_in");
    }
    {
        WindowFixture f;
        f.user->signedIn = false;
        f.open();
        snapshot(f, "tuning_window_signed_out");
    }
    {
        hal::SimAudioBackend::Options options;
        options.driverInstalled = false;
        WindowFixture f(options, false);
        f.open();
        snapshot(f, "tuning_window_no_driver");
    }
}

TEST(TuningWindowSnapshot, SwitchHintAndAudioIssuePopovers) {
    ui::qt::install(ui::testing::Driver::application());
    WindowFixture f;
    // With the stored flag gone the first-use hint is due again, and opening the window brings it
    // up.
    foundation::UserDefaults::standard().removeObject("xr-switch-hint");
    auto& w = f.open();
    f.clock.advance(0.1);
    ASSERT_TRUE(w.hintPopover && w.hintPopover->popoverWindow());
    snapshot(f, *w.hintPopover->popoverWindow(), "tuning_window_switch_hint");
    // Above the tuning window only, not above the app's other windows.
    QWidget* hint = ui::qt::hostWidget(*w.hintPopover->popoverWindow());
    QWidget* tuning = ui::qt::hostWidget(*f.window);
    ASSERT_TRUE(hint && tuning);
    EXPECT_FALSE(hint->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(hint->windowHandle());
    EXPECT_EQ(hint->windowHandle()->transientParent(), tuning->windowHandle());
    w.showAudioIssueSelector();
    ASSERT_TRUE(w.audioIssuesPopover && w.audioIssuesPopover->popoverWindow());
    snapshot(f, *w.audioIssuesPopover->popoverWindow(), "tuning_window_audio_issues");
}
