// The shell's own screens rendered offscreen through the Qt backend, for a reviewer
// to look at: the tray icon's first-run hint and the processing switch's hint.
#include <gtest/gtest.h>

#include <QImage>

#include "app/controls/stylesheet.h"
#include "app/controls/hint_view_controller.h"
#include "foundation/run_loop.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/window.h"

namespace {

TEST(ShellSnapshotTest, HintsOnTheirPopoverBackgroundAtTwiceTheScale) {
    ui::qt::install(ui::testing::Driver::application());
    foundation::VirtualClock clock;
    for (const char* identifier : {app::HintViewController::kMenuBarHint, app::HintViewController::kSwitchHint}) {
        auto hint = app::HintViewController::instantiate(identifier);
        ASSERT_NE(hint, nullptr);
        // A window stands in for the popover's frame view.
        auto window = ui::Window::make({0, 0, hint->preferredContentSize.width, hint->preferredContentSize.height});
        window->contentView().addSubview(hint->viewRef());
        hint->applyPopoverBackground();
        window->displayIfNeeded();
        clock.advance(0.5);
        const auto png = ui::testing::Driver::snapshotFolder() / (std::string(identifier) + ".png");
        ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
        QImage image(QString::fromStdString(png.string()));
        ASSERT_EQ(image.width(), 600);
        // The corner shows the hint background colour.
        const auto corner = image.pixelColor(4, 4);
        const auto expected = app::Stylesheet::windowBackgroundColor();
        EXPECT_NEAR(corner.redF(), expected.red, 0.02);
        EXPECT_NEAR(corner.greenF(), expected.green, 0.02);
        EXPECT_NEAR(corner.blueF(), expected.blue, 0.02);
    }
}

}  // namespace
