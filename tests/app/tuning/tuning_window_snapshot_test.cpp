/*
 * Renders the tuning window to PNG files in three states: signed in, signed out, and with the
 * audio driver absent. Each state gets its own fixture in its own scope, prepared before the
 * window opens.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "tuning_window_test_support.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"

using tuning_window_test::WindowFixture;

namespace {

void snapshot(WindowFixture& f, const std::string& name) {
    f.clock.advance(1.0);
    auto png = ui::testing::Driver::snapshotFolder() / (name + ".png");
    // A failed assertion here leaves only this helper; the test goes on to the next state.
    ASSERT_TRUE(ui::testing::Driver::snapshot(*f.window, png, 2));
    std::cout << name << ": " << png << "\n";
}

}  // namespace

TEST(TuningWindowSnapshot, SignedInSignedOutAndWithoutTheDriver) {
    ui::qt::install(ui::testing::Driver::application());
    {
        WindowFixture f;
        f.open();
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
