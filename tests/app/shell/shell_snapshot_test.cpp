// The shell's own screens rendered offscreen through the Qt backend, for a reviewer
// to look at: the tray icon's first-run hint and the processing switch's hint, each in
// a real popover anchored in a window.
#include <gtest/gtest.h>

#include <QImage>

#include "app/controls/flat_button.h"
#include "app/controls/hint_view_controller.h"
#include "app/controls/stylesheet.h"
#include "foundation/run_loop.h"
#include "ui/attributed_string.h"
#include "ui/controls.h"
#include "ui/font.h"
#include "ui/popover.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/window.h"

namespace {

TEST(ShellSnapshotTest, HintsOnTheirPopoverBackgroundAtTwiceTheScale) {
    ui::qt::install(ui::testing::Driver::application());
    foundation::VirtualClock clock;
    auto anchorWindow = ui::Window::make({200, 200, 400, 300});
    auto anchor = std::make_shared<ui::View>(ui::Rect{180, 40, 40, 20});
    anchorWindow->contentView().addSubview(anchor);
    anchorWindow->orderFront();
    for (const char* identifier : {app::HintViewController::kMenuBarHint, app::HintViewController::kSwitchHint}) {
        SCOPED_TRACE(identifier);
        auto hint = app::HintViewController::instantiate(identifier);
        ASSERT_NE(hint, nullptr);
        auto popover = ui::Popover::make();
        popover->contentViewController = hint;
        popover->show(anchor->bounds(), *anchor, ui::RectEdge::MaxY);
        hint->applyPopoverBackground();
        auto* window = popover->popoverWindow();
        ASSERT_TRUE(window);
        window->displayIfNeeded();
        clock.advance(0.5);

        // The whole text fits its label, and the button sits below it inside the hint.
        const auto* message = hint->messageLabel();
        ASSERT_TRUE(message->attributedStringValue());
        const double needed =
            ui::TextMeasurer::current().measureStyled(*message->attributedStringValue(), message->frame().width(), true).height;
        EXPECT_GE(message->frame().height(), needed - 0.5);
        const auto button = hint->closeButton()->frame();
        const auto bounds = hint->view().bounds();
        EXPECT_GE(button.minY(), message->frame().maxY());  // the hint's view is flipped
        EXPECT_LE(button.maxY(), bounds.maxY());
        EXPECT_EQ(window->frame().size.height, bounds.height());

        const auto png = ui::testing::Driver::snapshotFolder() / (std::string(identifier) + ".png");
        ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
        QImage image(QString::fromStdString(png.string()));
        ASSERT_EQ(image.width(), 600);
        // The left margin, between the corners, shows the hint's background colour.
        const auto margin = image.pixelColor(12, int(bounds.height()));
        const auto expected = app::Stylesheet::windowBackgroundColor();
        EXPECT_NEAR(margin.redF(), expected.red, 0.02);
        EXPECT_NEAR(margin.greenF(), expected.green, 0.02);
        EXPECT_NEAR(margin.blueF(), expected.blue, 0.02);
        popover->close();
    }
}

}  // namespace
