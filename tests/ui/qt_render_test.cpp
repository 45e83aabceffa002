#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <iostream>
#include <cstdlib>

#include "foundation/run_loop.h"
#include "ui/controls.h"
#include "ui/emitter_layer.h"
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

// Particles drawn where the model has them: tinted images falling from a rectangle,
// and soft dots from a point where a cell has no image; the window keeps redrawing
// while the emitter runs.
TEST(QtRenderTest, EmitterParticlesAreDrawnWhereTheModelHasThem) {
    qt::install(app());
    foundation::VirtualClock clock;
    auto window = Window::make({0, 0, 240, 160});
    window->backgroundColor = Color::rgb255(20, 60, 90);
    View& root = window->contentView();
    auto sparkles = EmitterLayer::make();
    sparkles->setFrame({0, 0, 240, 160});
    sparkles->setRandomSource(seededRandomSource(3));
    sparkles->setEmitterPosition({70, 110});
    sparkles->setEmitterSize({20, 10});
    sparkles->setEmitterShape(EmitterShape::Rectangle);
    EmitterCell star;
    star.name = "star";
    star.contents = Image::named("particle");
    star.color = Color::rgb255(0xFF, 0xF2, 0xAB);
    star.birthRate = 30;
    star.lifetime = 1.5;
    star.emissionRange = 31.14;
    star.velocity = 22;
    star.yAcceleration = -100;
    star.scale = 0.6;
    star.scaleRange = 0.8;
    star.alphaRange = 0.3;
    star.alphaSpeed = -0.5;
    star.blueRange = 0.33;
    EmitterCell dot;
    dot.name = "dot";
    dot.color = Color::rgb255(120, 220, 255);
    dot.birthRate = 12;
    dot.lifetime = 2;
    dot.emissionLongitude = 1.2;
    dot.emissionRange = 0.6;
    dot.velocity = 60;
    dot.scale = 1.2;
    auto dots = EmitterLayer::make();
    dots->setFrame({0, 0, 240, 160});
    dots->setRandomSource(seededRandomSource(4));
    dots->setEmitterPosition({150, 20});
    dots->setEmitterCells({dot});
    sparkles->setEmitterCells({star});
    root.layer().addSublayer(sparkles);
    root.layer().addSublayer(dots);
    clock.advance(1.0);
    EXPECT_TRUE(window->hasRunningAnimations());

    auto png = outDir() / "emitter.png";
    ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
    QImage img(QString::fromStdString(png.string()));
    // The brightest pixel near each living particle is lighter than the background.
    auto lit = [&](const EmitterLayer& e) {
        int count = 0;
        const auto& cell = e.emitterCells().front();
        for (const auto& p : e.particles(clock.now())) {
            if (p.alphaAt(clock.now(), cell) < 0.3 || p.scaleAt(clock.now(), cell) < 0.4) continue;
            const Point at = p.positionAt(clock.now(), cell);
            const int x = int(at.x * 2), y = int((160 - at.y) * 2);
            if (x < 0 || y < 0 || x >= img.width() || y >= img.height()) continue;
            if (img.pixelColor(x, y).lightness() > QColor(20, 60, 90).lightness() + 20) ++count;
        }
        return count;
    };
    EXPECT_GT(lit(*sparkles), 5);
    EXPECT_GT(lit(*dots), 5);
    std::cout << "emitter snapshot: " << png << "\n";

    // Stopped and run out: nothing moves any more.
    sparkles->setBirthRate(0);
    dots->setBirthRate(0);
    clock.advance(2.1);
    EXPECT_FALSE(window->hasRunningAnimations());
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

// The control the keyboard reached wears a ring in the accent colour, drawn by the
// window's widget around it; a field (its caret shows) and an unfocused window have none.
TEST(QtRenderTest, FocusRingCirclesTheControlTheKeyboardReached) {
    qt::install(app());
    auto window = Window::make({0, 0, 240, 120});
    window->backgroundColor = Color::rgb255(245, 246, 248);
    auto first = std::make_shared<Button>(Rect{20, 60, 90, 28}, "First");
    auto second = std::make_shared<Button>(Rect{130, 60, 90, 28}, "Second");
    window->contentView().addSubview(first);
    window->contentView().addSubview(second);
    window->makeKeyAndOrderFront();
    QWidget* host = qt::hostWidget(*window);
    ASSERT_NE(host, nullptr);
    // In y-down widget pixels at scale 2: just left of each button's left edge, mid-height.
    auto ringAt = [&](const QImage& img, double x) {
        const QColor c = img.pixelColor(int(2 * (x - 2)), int(2 * (120 - 74)));
        return c.blue() > 200 && c.red() < 140;
    };
    const QImage before = qt::grab(*host, 2);
    EXPECT_FALSE(ringAt(before, 20));
    Event tab;
    tab.type = EventType::KeyDown;
    tab.keyCode = KeyCode::Tab;
    window->sendEvent(tab);
    ASSERT_EQ(window->firstResponder(), first.get());
    const QImage ringed = qt::grab(*host, 2);
    ringed.save(QString::fromStdString((outDir() / "focus-ring.png").string()), "PNG");
    EXPECT_TRUE(ringAt(ringed, 20)) << "the focused button has its ring";
    EXPECT_FALSE(ringAt(ringed, 130)) << "the other one has none";
    window->close();
    qt::uninstall();
}

}  // namespace
