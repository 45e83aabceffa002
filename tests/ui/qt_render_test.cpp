#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <iostream>
#include <cstdlib>

#include "foundation/run_loop.h"
#include "ui/controls.h"
#include "ui/qt/layer_painter.h"
#include "ui/qt/qt_platform.h"
#include "ui/shape_layer.h"
#include "ui/testing/driver.h"
#include "ui/transaction.h"

using namespace ui;

namespace {

QApplication& app() { return ui::testing::Driver::application(); }
std::filesystem::path outDir() { return ui::testing::Driver::snapshotFolder(); }

TEST(QtRenderTest, GalleryWindowRendersNestedViewsLayersTextImageAndMidAnimation) {
    // Qt's text measurer must be in place before labels size themselves.
    qt::install(app());
    foundation::VirtualClock clock;
    auto window = Window::make({0, 0, 360, 240});
    window->backgroundColor = Color::rgb255(245, 246, 248);
    View& root = window->contentView();

    // Nested views: a rounded panel with a flipped child holding a label.
    auto panel = std::make_shared<View>(Rect{16, 16, 200, 120});
    panel->layer().setBackgroundColor(Color::rgb255(255, 255, 255));
    panel->layer().setCornerRadius(12);
    panel->layer().setBorderWidth(1);
    panel->layer().setBorderColor(Color::rgb255(200, 205, 210));
    root.addSubview(panel);
    auto flipped = std::make_shared<View>(Rect{10, 10, 180, 100});
    flipped->setFlipped(true);
    panel->addSubview(flipped);
    auto label = TextField::label("Gallery", Font::boldSystemFont(18));
    label->textColor = Color::rgb255(40, 60, 80);
    label->setFrameOrigin({4, 4});  // top-left in the flipped view
    flipped->addSubview(label);

    // A shape layer (arc) over a gradient layer.
    auto gradient = GradientLayer::make();
    gradient->setFrame({230, 16, 114, 120});
    gradient->setColors({Color::rgb255(40, 150, 245), Color::rgb255(97, 178, 196)});
    gradient->setCornerRadius(10);
    root.layer().addSublayer(gradient);
    auto arc = ShapeLayer::make();
    arc->setFrame({0, 0, 114, 120});
    arc->setPath(BezierPath::oval({27, 30, 60, 60}));
    arc->setFillColor(std::nullopt);
    arc->setStrokeColor(Color::whiteColor());
    arc->setLineWidth(6);
    arc->setLineCap(LineCap::Round);
    gradient->addSublayer(arc);

    // An SVG image.
    auto image = std::make_shared<ImageView>(Rect{30, 160, 48, 48}, Image::named("GalleryBadge"));
    ASSERT_TRUE(image->image());
    root.addSubview(image);

    // Mid-animation: the arc half drawn, a square half faded and half moved.
    auto square = std::make_shared<View>(Rect{120, 160, 48, 48});
    square->layer().setBackgroundColor(Color::rgb255(230, 90, 60));
    square->layer().setCornerRadius(6);
    root.addSubview(square);
    Transaction::animate(1.0, MediaTimingFunction::linear(), nullptr, [&] { arc->setStrokeEnd(0.0); });
    arc->setStrokeEnd(1.0);
    auto strokeAnim = BasicAnimation::make("strokeEnd");
    strokeAnim->fromValue = 0.0;
    strokeAnim->toValue = 1.0;
    strokeAnim->duration = 1.0;
    arc->addAnimation(strokeAnim, "strokeEnd");
    AnimationContext::runAnimationGroup([&](AnimationContext& c) {
        c.setDuration(1.0);
        c.setTimingFunction(MediaTimingFunction::linear());
        square->animator().setAlphaValue(0.2);
        square->animator().setFrameOrigin({260, 160});
    });
    clock.advance(0.5);
    EXPECT_NEAR(square->presentationAlpha(), 0.6, 1e-9);

    auto png = outDir() / "gallery.png";
    ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
    QImage img(QString::fromStdString(png.string()));
    ASSERT_EQ(img.size(), QSize(720, 480));
    // Sampling in y-down pixels: the panel is white, the gradient is blue-ish, the
    // moving square is half-way (x 190 points) and half faded.
    QColor panelPixel = img.pixelColor(2 * 100, 480 - 2 * 30);
    EXPECT_EQ(panelPixel, QColor(255, 255, 255));
    QColor gradientPixel = img.pixelColor(2 * 240, 480 - 2 * 20);
    EXPECT_GT(gradientPixel.blue(), gradientPixel.red());
    QColor squarePixel = img.pixelColor(2 * 214, 480 - 2 * 184);
    EXPECT_GT(squarePixel.red(), squarePixel.blue());
    EXPECT_LT(squarePixel.red(), 250);  // faded toward the background
    std::cout << "gallery snapshot: " << png << "\n" << ui::testing::Driver::dumpTree(root);
    qt::uninstall();
}

TEST(QtRenderTest, RunLoopIsDrivenByQtEventLoop) {
    app();
    qt::install(app());
    bool ran = false;
    foundation::RunLoop::main().postAfter(0.05, [&] {
        ran = true;
        QApplication::quit();
    });
    QTimer::singleShot(3000, [] { QApplication::quit(); });
    QApplication::exec();
    EXPECT_TRUE(ran);
    qt::uninstall();
}

}  // namespace
