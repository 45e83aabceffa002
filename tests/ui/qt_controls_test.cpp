/*
 * Checks the UI toolkit's controls as its Qt backend shows them. A fixture installs the backend
 * around each test, and the tests set controls up through the toolkit's own API. They then look at
 * the outcome from both ends: at what Qt holds (pixels, cursor, QMenu, tooltip, QFont) and at what
 * comes back to the model (selection, actions, links). Events go straight to the widget with
 * sendEvent, so the real pointer plays no part. The gallery test runs its animations on a virtual
 * clock to get a repeatable picture.
 */
#include <gtest/gtest.h>

#include "ui/accessibility.h"
#include "ui/qt/screen_reader.h"

#include <QApplication>
#include <QFontInfo>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QToolTip>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "foundation/run_loop.h"
#include "support/scoped_environment.h"
#include "ui/check_box.h"
#include "ui/level_indicator.h"
#include "ui/pop_up_button.h"
#include "ui/progress_indicator.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/styled_text.h"
#include "ui/resources.h"
#include "ui/segmented_control.h"
#include "ui/shape_layer.h"
#include "ui/testing/driver.h"

using namespace ui;

namespace {

QApplication& app() { return ui::testing::Driver::application(); }
std::filesystem::path outDir() { return ui::testing::Driver::snapshotFolder(); }

// The Qt widget of the window a test has just shown.
QWidget* shownWidget() {
    // The last visible widget in Qt's list wins and null comes back when none is visible, so call
    // this while the test has a single window showing, and check the result before using it.
    QWidget* widget = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) widget = w;
    return widget;
}

// "Read the guide", the last word a link, across the window at 14 points.
std::shared_ptr<TextField> addGuideLabel(Window& window, double height) {
    auto label = TextField::label("");
    // The frame starts at the content view's origin, so x positions inside the label are also x
    // positions across the window; the pointer test below counts on that.
    label->setFrame({0, 0, 400, height});
    label->setFont(Font::systemFont(14));
    AttributedString text("Read the ");
    text.append("guide", {.link = "https://example.org/guide"});
    label->setAttributedStringValue(text);
    window.contentView().addSubview(label);
    return label;
}

// Lets a test skip itself on a machine without the font files, since the mapping to real faces
// cannot be checked there.
bool bundledFacesPresent() { return Resources::shared().find("Lato-Regular.ttf").has_value(); }

class QtControlsTest : public ::testing::Test {
protected:
    // Runs before each test body, so every window made there meets an installed backend. TearDown
    // takes the backend out again, and the next test starts from a fresh install.
    void SetUp() override { qt::install(app()); }
    void TearDown() override { qt::uninstall(); }
};

// The app's own look for a pop-up: a dark, two-coloured bezel, a centred title and a
// disclosure image, drawn through the cell's three hooks.
struct DarkPopUpCell : PopUpButtonCell {
    // The fill follows the stroke on the same path and so covers the part of the stroke that lies
    // inside it. In the other order the border would look heavier.
    void drawBezel(GraphicsContext& ctx, const Rect& r, Control&) override {
        auto path = BezierPath::roundedRect(r.insetBy(2, 2), 6, 6);
        ctx.stroke(path, Color::rgb255(97, 178, 196), 2);
        ctx.fill(path, Color::rgb255(24, 38, 52));
    }
    void drawTitle(GraphicsContext& ctx, const Rect& r, Control&) override {
        // The third argument is the fallback: when the named face is not available the system font
        // is used, so the title is still measured and drawn with one and the same font.
        Font f = Font::named("Apercu-Regular", 13, Font::systemFont(13));
        Size ts = f.sizeOfString(title());
        // Keeps the title clear of the disclosure image. In a rect 160 wide the box runs from 5 to
        // 138 (5 + 160 - 27), while drawImage starts at 140 (160 - 20).
        Rect box{5, 2, r.width() - 27, r.height() - 2};
        ctx.drawText(title(), {box.minX(), box.midY() - ts.height / 2, box.width(), ts.height}, f, Color::whiteColor(),
                     TextAlignment::Center);
    }
    void drawImage(GraphicsContext& ctx, const Rect& r, Control&) override {
        // A missing image is skipped, so the pop-up still draws its bezel and title.
        if (auto img = Image::named("GalleryDisclosure")) ctx.drawImage(img, {r.width() - 20, r.height() * 0.5 - 2, 10, 6});
    }
};

std::shared_ptr<TextField> caption(View& parent, const std::string& text, double x, double y) {
    auto l = TextField::label(text, Font::systemFont(11, 600));
    l->textColor = Color::rgb255(110, 118, 128);
    // Only the origin is set here; the size stays as the label was created with.
    l->setFrameOrigin({x, y});
    parent.addSubview(l);
    return l;
}

TEST_F(QtControlsTest, GalleryShowsEveryControlInItsMainStatesAndStyledText) {
    // Declared before the window and the controls, so it is in place when the animations start and
    // is destroyed after them.
    foundation::VirtualClock clock;
    auto window = Window::make({0, 0, 640, 520});
    window->backgroundColor = Color::rgb255(245, 246, 248);
    auto root = std::make_shared<View>(Rect{0, 0, 640, 520});
    root->setFlipped(true);  // laid out from the top, as a reader scans it
    window->contentView().addSubview(root);
    // Three columns come from these two values: x = 24, 232 (24 + 200 + 8) and 428 (24 + 400 + 4).
    // The pixel checks at the end reuse the same sums, so moving a control means moving its check.
    const double left = 24, col = 200;

    // Segmented controls: labels with a selection, images, a disabled one.
    caption(*root, "SEGMENTED CONTROL", left, 20);
    auto ears = std::make_shared<SegmentedControl>(Rect{left, 40, 180, 26});
    ears->setSegmentCount(3);
    for (std::size_t i = 0; i < 3; ++i) ears->setLabel(std::vector<std::string>{"Left", "Both", "Right"}[i], i);
    // The middle of three segments: at 180 points wide each takes 60, so this one spans x = 84 to
    // 144. The white-key check below samples x = 88, just inside it.
    ears->selectSegment(1);
    root->addSubview(ears);
    auto icons = std::make_shared<SegmentedControl>(Rect{left + col + 8, 40, 170, 26});
    icons->setSegmentCount(2);
    icons->setImage(Image::named("GalleryHeadphones"), 0);
    icons->setLabel("Wired", 0);
    icons->setImage(Image::named("GallerySpeaker"), 1);
    icons->selectSegment(0);
    root->addSubview(icons);
    auto offSegments = std::make_shared<SegmentedControl>(Rect{left + 2 * col + 4, 40, 160, 26});
    offSegments->setSegmentCount(2);
    offSegments->setLabel("On", 0);
    offSegments->setLabel("Off", 1);
    offSegments->selectSegment(0);
    offSegments->setEnabled(false);
    root->addSubview(offSegments);

    // Pop-up buttons: plain, with an item image, the app's own cell, disabled.
    caption(*root, "POP-UP BUTTON", left, 86);
    auto devices = std::make_shared<PopUpButton>(Rect{left, 106, 196, 26});
    devices->addItems({"Studio Headphones", "Desk Speakers"});
    devices->itemAt(0)->image = Image::named("GalleryHeadphones");
    devices->itemAt(1)->image = Image::named("GallerySpeaker");
    root->addSubview(devices);
    auto profiles = std::make_shared<PopUpButton>(Rect{left + col + 8, 106, 170, 26});
    profiles->addItems({"My Profile", "Flat"});
    root->addSubview(profiles);
    auto dark = std::make_shared<PopUpButton>(Rect{left + 2 * col + 4, 102, 160, 34});
    dark->setCell(std::make_shared<DarkPopUpCell>());
    dark->addItems({"Automatic", "Prompt", "Manual"});
    root->addSubview(dark);
    auto offPopUp = std::make_shared<PopUpButton>(Rect{left, 142, 196, 26});
    offPopUp->addItem("No devices while offline");
    offPopUp->setEnabled(false);
    root->addSubview(offPopUp);

    // Progress: a spinner mid-turn, a bar at 40 %, an indeterminate bar mid-sweep.
    caption(*root, "PROGRESS", left, 188);
    auto spinner = std::make_shared<ProgressIndicator>(Rect{left, 208, 24, 24});
    root->addSubview(spinner);
    auto bar = std::make_shared<ProgressIndicator>(Rect{left + 44, 214, 150, 12});
    bar->style = ProgressIndicatorStyle::Bar;
    // Set for this bar alone, as it shows a fixed value. The sweeping bar further down leaves the
    // flag at its default and is animated instead.
    bar->isIndeterminate = false;
    bar->tintColor = Color::rgb255(38, 110, 224);
    bar->setDoubleValue(40);
    root->addSubview(bar);
    auto sweep = std::make_shared<ProgressIndicator>(Rect{left + col + 8, 214, 170, 12});
    sweep->style = ProgressIndicatorStyle::Bar;
    sweep->tintColor = Color::rgb255(38, 110, 224);
    root->addSubview(sweep);
    spinner->startAnimation();
    sweep->startAnimation();
    // Moves virtual time on by 0.55 s in one go, so the spinner has made the same six steps on a
    // slow machine as on a fast one and the picture does not vary.
    clock.advance(0.55);
    EXPECT_EQ(spinner->animationStep(), 6);

    // Check boxes: off, on, mixed, disabled.
    caption(*root, "CHECK BOX", left, 252);
    auto add = [&](const std::string& title, ControlState state, double x, double y, bool enabled = true) {
        auto b = std::make_shared<CheckBox>(Rect{x, y, 190, 20}, title);
        // Allowed before the state is set, because one of the callers passes Mixed.
        b->allowsMixedState = true;
        b->setState(state);
        b->setEnabled(enabled);
        root->addSubview(b);
        return b;
    };
    add("Start at login", ControlState::Off, left, 272);
    add("Warn about loud devices", ControlState::On, left + col + 8, 272);
    add("Some profiles", ControlState::Mixed, left + 2 * col + 4, 272);
    add("Disabled while offline", ControlState::On, left, 298, false);

    // Level indicators: normal, warning, critical, discrete.
    caption(*root, "LEVEL INDICATOR", left, 338);
    // One value for each band, given the limits 0.7 and 0.9 set below: 0.45 is under both, 0.78 is
    // past the warning and 0.95 is past the critical limit.
    const std::vector<double> levels{0.45, 0.78, 0.95};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        auto level = std::make_shared<LevelIndicator>(Rect{left + double(i) * col, 360, 176, 8});
        level->warningValue = 0.7;
        level->criticalValue = 0.9;
        level->setDoubleValue(levels[i]);
        root->addSubview(level);
    }
    auto cells = std::make_shared<LevelIndicator>(Rect{left, 378, 176, 10});
    cells->levelIndicatorStyle = LevelIndicatorStyle::DiscreteCapacity;
    // With ten cells the value 0.6 falls exactly on the edge between the sixth and the seventh,
    // and it is below the warning limit.
    cells->numberOfCells = 10;
    cells->warningValue = 0.7;
    cells->criticalValue = 0.9;
    cells->setDoubleValue(0.6);
    root->addSubview(cells);

    // Styled text: regular, bold, italic, colour and a link, wrapped and centred.
    caption(*root, "STYLED TEXT", left, 408);
    auto text = TextField::label("");
    text->setFrame({left, 426, 592, 70});
    text->wraps = true;
    text->alignment = TextAlignment::Center;
    text->textColor = Color::rgb255(40, 52, 64);
    text->setFont(Font::named("Apercu-Regular", 16, Font::systemFont(16)));
    // Bold and italic are faces of their own here, each with a system font in the matching style
    // as its fallback, so the runs stay distinct even without the bundled files.
    const Font bold = Font::named("Apercu-Bold", 16, Font::boldSystemFont(16));
    const Font italic = Font::named("Apercu-Italic", 16, Font::systemFont(16).withItalic(true));
    // Each append adds a run with only the attributes it names. Runs that name none rely on the
    // label's own font and colour, which is why those are set first.
    AttributedString styled("Move the ");
    styled.append("Boost", {.font = bold});
    styled.append(" slider ");
    styled.append("slowly", {.font = italic});
    styled.append(" until speech sounds ");
    styled.append("clear and natural", {.color = Color::rgb255(20, 150, 160)});
    styled.append(". Read the ");
    styled.append("tuning guide", {.link = "https://example.org/guide"});
    styled.append(" for more tips.");
    text->setAttributedStringValue(styled);
    root->addSubview(text);
    auto layer = TextLayer::make();
    layer->setFrame({24, 8, 592, 18});  // the root layer is y up: near the bottom edge
    layer->setFontSize(12);
    layer->setForegroundColor(Color::rgb255(110, 118, 128));
    layer->setAlignmentMode(TextAlignment::Center);
    layer->setAttributedString(AttributedString("A text layer with ").append("styled", {.weight = 700}).append(" runs too."));
    window->contentView().layer().addSublayer(layer);

    auto png = outDir() / "controls-gallery.png";
    // Two pixels per point: the 640 by 520 window must come out as 1280 by 1040. The size is
    // asserted before any pixel is read, so a wrong scale is reported as such and not as a wrong
    // colour.
    ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
    QImage img(QString::fromStdString(png.string()));
    ASSERT_EQ(img.size(), QSize(1280, 1040));
    // Pixels (y down, 2 per point): the selected segment is a white key on the track, a
    // check box that is on is too, and the critical level is red.
    auto at = [&](double x, double y) { return img.pixelColor(int(2 * x), int(2 * y)); };
    EXPECT_EQ(at(left + 64, 44), QColor(255, 255, 255));  // the selected segment's key
    EXPECT_LT(at(left + 10, 44).red(), 235);               // the track beside it
    // The check box starts at (232, 272), so this point is 5 in and 6 down from its corner, at
    // pixel (474, 556). The exact comparison needs a spot of flat colour, away from edges and from
    // the tick.
    EXPECT_EQ(at(left + col + 8 + 5, 278), QColor(38, 110, 224));
    QColor critical = at(left + 2 * col + 20, 364);
    // Bounds instead of an exact colour: the test asks for a clear red and leaves the shade free.
    // The point is 20 into a 176 wide indicator that is 95 % full, so it is well within the filled
    // part.
    EXPECT_GT(critical.red(), 200);
    EXPECT_LT(critical.green(), 100);
    std::cout << "controls gallery: " << png << "\n";
    spinner->stopAnimation();
    sweep->stopAnimation();
}

TEST_F(QtControlsTest, AppFaceNamesMapToTheBundledFacesOrTheSystemSans) {
    if (!bundledFacesPresent()) GTEST_SKIP() << "fonts-lato is not installed";
    EXPECT_TRUE(qt::hasFontFamily("Apercu-Bold"));
    // The app's face name is resolved through the table of bundled fonts: the family becomes Lato,
    // and weight and slant are set on the QFont. QFontInfo reports the font Qt really picked, not
    // merely the one asked for.
    QFont bold = qt::toQFont({"Apercu-Bold", 16});
    EXPECT_EQ(QFontInfo(bold).family(), "Lato");
    EXPECT_EQ(bold.weight(), QFont::Bold);
    QFont italic = qt::toQFont({"Apercu-Italic", 16});
    EXPECT_TRUE(italic.italic());
    EXPECT_EQ(qt::toQFont({"Apercu-Medium", 12}).weight(), QFont::Medium);
    // The model's size goes into the QFont as pixels, so it does not change with the screen's dots
    // per inch.
    EXPECT_EQ(qt::toQFont({"Apercu-Regular", 12}).pixelSize(), 12);
    // The model font keeps the name it was asked for; the change to Lato happens in toQFont and
    // does not show here.
    EXPECT_EQ(Font::named("Apercu-Regular", 12, Font::systemFont(12)).family, "Apercu-Regular");

    // A face whose file is missing: not available, drawn in the system font's family.
    auto dir = std::filesystem::temp_directory_path() / ("velliq-fonts-" + std::to_string(::getpid()));
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    std::filesystem::create_directories(dir);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before registerResourceFonts reads it on the next line.
    std::ofstream(dir / "fonts.json") << R"({"Test-Missing": {"file": "Nowhere.ttf", "weight": 700}})";
    // The entry is well formed but its file does not exist, so no face is counted as registered.
    EXPECT_EQ(qt::registerResourceFonts(dir / "fonts.json"), 0);
    EXPECT_FALSE(qt::hasFontFamily("Test-Missing"));
    EXPECT_EQ(Font::named("Test-Missing", 12, Font::systemFont(12)).family, "system");
    // Bypasses Font::named and asks by the raw name. The family falls back to the application's
    // default, yet the weight of 700 from the JSON entry still arrives as bold.
    QFont stand = qt::toQFont({"Test-Missing", 12});
    EXPECT_EQ(QFontInfo(stand).family(), QFontInfo(QFont()).family());
    EXPECT_EQ(stand.weight(), QFont::Bold);
    std::filesystem::remove_all(dir);
}

TEST_F(QtControlsTest, LinkHitTestFollowsTheDrawnLayout) {
    auto window = Window::make({0, 0, 400, 60});
    auto label = addGuideLabel(*window, 30);
    // Expected positions are measured with the label's own font. The text begins 2 points inside
    // the label, so the link covers x from 2 + prefix to 2 + prefix + guide.
    const double prefix = Font::systemFont(14).sizeOfString("Read the ").width;
    const double guide = Font::systemFont(14).sizeOfString("guide").width;
    const double y = label->styledTextRect().midY();
    EXPECT_EQ(label->linkAtPoint({2 + prefix + guide / 2, y}), "https://example.org/guide");
    // Three near misses: 4 points before the link, on the space after "the"; 6 points past its
    // end; and 40 points above the line, which is outside the 30 point high label.
    EXPECT_EQ(label->linkAtPoint({2 + prefix - 4, y}), std::nullopt);
    EXPECT_EQ(label->linkAtPoint({2 + prefix + guide + 6, y}), std::nullopt);
    EXPECT_EQ(label->linkAtPoint({2 + prefix + guide / 2, y + 40}), std::nullopt);
}

TEST_F(QtControlsTest, PointerOverALinkIsAPointingHand) {
    auto window = Window::make({100, 100, 400, 60});
    addGuideLabel(*window, 60);
    window->makeKeyAndOrderFront();
    QWidget* widget = shownWidget();
    ASSERT_NE(widget, nullptr);
    // Ten points into the word "guide", counted from the 2 point inset and the width of the text
    // before it.
    const double x = 2 + Font::systemFont(14).sizeOfString("Read the ").width + 10;
    auto move = [&](double px) {
        // The label is as high as the window, so y = 30 is its middle whether y is counted from
        // the top or from the bottom.
        QPointF local(px, 30);
        QMouseEvent e(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &e);
    };
    move(x);
    EXPECT_EQ(widget->cursor().shape(), Qt::PointingHandCursor);
    // Over "Read", outside the link: the cursor has to go back to the arrow and not stay a hand.
    move(10);
    EXPECT_EQ(widget->cursor().shape(), Qt::ArrowCursor);
    window->close();
}

TEST_F(QtControlsTest, PopUpOpensAQtMenuAndChoosingAnItemSelectsIt) {
    auto window = Window::make({100, 100, 300, 120});
    auto popUp = std::make_shared<PopUpButton>(Rect{20, 20, 200, 26});
    popUp->addItems({"Studio Headphones", "Desk Speakers"});
    popUp->itemAt(1)->image = Image::named("GallerySpeaker");
    std::vector<std::string> chosen;
    popUp->setAction([&](Control& c) { chosen.push_back(static_cast<PopUpButton&>(c).titleOfSelectedItem()); });
    window->contentView().addSubview(popUp);
    window->makeKeyAndOrderFront();
    // Returns with the menu still open, which lets the test inspect the QMenu and choose from it
    // in the lines that follow.
    popUp->popUp();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_TRUE(menu->actions()[0]->isChecked());  // the selected item
    EXPECT_FALSE(menu->actions()[1]->isChecked());
    EXPECT_FALSE(menu->actions()[1]->icon().isNull());
    // Stands in for a click on the second item; closing the menu comes after it, as it would for a
    // user.
    menu->actions()[1]->trigger();
    menu->close();
    // Leaves room for a choice that arrives through the event loop. The five rounds are a limit,
    // so a lost choice fails the check below and does not hang the test.
    for (int i = 0; i < 5 && chosen.empty(); ++i) QApplication::processEvents();
    EXPECT_EQ(chosen, (std::vector<std::string>{"Desk Speakers"}));
    EXPECT_EQ(popUp->indexOfSelectedItem(), 1);
    EXPECT_FALSE(popUp->menu().isOpen());
    window->close();
}

// Profile names come from the user and the backend: shown as they are, whatever they hold.
TEST_F(QtControlsTest, MenuItemsShowTheirTitleAsPlainText) {
    auto window = Window::make({100, 100, 300, 120});
    auto popUp = std::make_shared<PopUpButton>(Rect{20, 20, 200, 26});
    const std::string huge(10000, 'n');
    // The third title holds U+202E, the right-to-left override, which would make "gnp.exe" read as
    // "exe.png". The last one is 10000 characters long and would give a menu far wider than the
    // screen.
    popUp->addItems({"Tom & Jerry", "Left\tRight", "Safe \u202Egnp.exe", "<b>bold</b>", huge});
    window->contentView().addSubview(popUp);
    window->makeKeyAndOrderFront();
    popUp->popUp();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 5);
    EXPECT_EQ(menu->actions()[0]->text(), "Tom && Jerry") << "a doubled & shows one ampersand, no mnemonic";
    EXPECT_EQ(menu->actions()[1]->text(), "Left Right") << "a tab would start a shortcut column";
    EXPECT_EQ(menu->actions()[2]->text(), "Safe gnp.exe") << "no direction override";
    EXPECT_EQ(menu->actions()[3]->text(), "<b>bold</b>");
    // Long titles are cut to at most 80 characters plus the ellipsis (U+2026), 81 in all.
    EXPECT_LE(menu->actions()[4]->text().size(), 81);
    EXPECT_TRUE(menu->actions()[4]->text().endsWith(QChar(0x2026)));
    menu->close();
    window->close();
}

// A choice made on the model closes the shown menu; a pop-up button that goes while its
// menu is open (its window torn down) leaves a menu that closes without calling back.
TEST_F(QtControlsTest, TheShownMenuClosesWithItsModelAndOutlivesNoButton) {
    auto window = Window::make({100, 100, 300, 120});
    auto popUp = std::make_shared<PopUpButton>(Rect{20, 20, 200, 26});
    popUp->addItems({"Studio Headphones", "Desk Speakers"});
    window->contentView().addSubview(popUp);
    window->makeKeyAndOrderFront();

    popUp->popUp();
    // A QPointer turns null when the menu is deleted. The checks below accept either outcome,
    // deleted or merely hidden, without touching a dead object.
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    popUp->chooseItem(1);
    for (int i = 0; i < 5 && menu && menu->isVisible(); ++i) QApplication::processEvents();
    EXPECT_TRUE(!menu || !menu->isVisible());
    EXPECT_FALSE(popUp->menu().isOpen());

    popUp->popUp();
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    popUp->removeFromSuperview();
    // The superview has already let go of the button, so dropping this pointer destroys it while
    // its QMenu is still on screen.
    popUp.reset();  // the model menu goes with it
    for (int i = 0; i < 5 && menu && menu->isVisible(); ++i) QApplication::processEvents();
    EXPECT_TRUE(!menu || !menu->isVisible());
    // Another window showing would close a popup that was still open.
    auto other = Window::make({150, 150, 200, 100});
    other->makeKeyAndOrderFront();
    QApplication::processEvents();
    other->close();
    window->close();
}

TEST_F(QtControlsTest, HoverShowsTheModelsToolTip) {
    auto window = Window::make({100, 100, 300, 120});
    auto button = std::make_shared<Button>(Rect{20, 20, 120, 28}, "Refresh");
    button->toolTip = "Fetch your profiles again";
    window->contentView().addSubview(button);
    window->makeKeyAndOrderFront();
    QWidget* widget = shownWidget();
    ASSERT_NE(widget, nullptr);
    // Qt's y runs down from the top: the button's middle is 120 - 34 from the top.
    QPoint local(80, 120 - 34);
    QHelpEvent help(QEvent::ToolTip, local, widget->mapToGlobal(local));
    QApplication::sendEvent(widget, &help);
    // QToolTip keeps one text for the whole application, so this reads what the help event has
    // just put up.
    EXPECT_EQ(QToolTip::text(), "Fetch your profiles again");
    QHelpEvent nothing(QEvent::ToolTip, QPoint(250, 10), widget->mapToGlobal(QPoint(250, 10)));
    QApplication::sendEvent(widget, &nothing);
    // Clears that shared tooltip so it does not carry over into a later test.
    QToolTip::hideText();
    window->close();
}

}  // namespace

TEST_F(QtControlsTest, NoAccessibilityBusMeansNoScreenReader) {
    // The backend's probe is installed; this test process has no accessibility bus.
    const test_support::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velliq-no-bus");
    // Asked twice, first of the backend's probe itself and then through the toolkit's general
    // function. With a bus address that leads nowhere both must answer no, without an error.
    EXPECT_FALSE(ui::qt::screenReaderEnabledOnAccessibilityBus());
    EXPECT_FALSE(ui::isScreenReaderRunning());
}
