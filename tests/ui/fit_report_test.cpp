// The layout check on the headless measurer (0.5 em a character, lines 1.25 em tall),
// so every width below is plain arithmetic: a 10-point character is 5 points wide.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ui/attributed_string.h"
#include "ui/controls.h"
#include "ui/fit_report.h"
#include "ui/shape_layer.h"
#include "ui/window.h"

using namespace ui;

namespace {

using Kind = FitProblem::Kind;

// The font is set to 10 points here so that a caption's width is five times its character count;
// with another size, the widths the cases rely on would no longer hold.
std::shared_ptr<TextField> label(const std::string& text, const Rect& frame, const std::string& id) {
    auto l = TextField::label(text, Font::systemFont(10));
    l->setFrame(frame);
    // The report refers to a view by this identifier, and the expected strings in the cases search
    // for it.
    l->identifier = id;
    return l;
}

// The font has to be set explicitly for the same arithmetic as in label(): "Continue please" is 15
// characters, so 75 points in a button 40 wide.
std::shared_ptr<Button> button(const std::string& title, const Rect& frame, const std::string& id) {
    auto b = std::make_shared<Button>(frame, title);
    b->setFont(Font::systemFont(10));
    b->identifier = id;
    return b;
}

std::shared_ptr<View> view(const Rect& frame, const std::string& id) {
    auto v = std::make_shared<View>(frame);
    v->identifier = id;
    return v;
}

// Marks whatever it lies on.
class Marker : public View, public OverlapsOnPurpose {
public:
    using View::View;
    bool mayOverlap(const View&) const override { return true; }
};

// A view whose own text layer carries its title, as the app's flat buttons do.
std::shared_ptr<View> layerTitled(const std::string& text, const Rect& frame, double layerWidth) {
    auto v = std::make_shared<Control>(frame);
    v->identifier = "layered";
    auto title = TextLayer::make();
    title->setString(text);
    title->setFont(Font::systemFont(10));
    title->setFontSize(10);
    // Centres the layer on the view. A 75-point layer in a 50-point view starts at -12.5 and
    // sticks out 12.5 on both sides; a 20-point one starts at 15 and stays inside. The 13-point
    // height has room for one 12.5-point line.
    title->setFrame({(frame.width() - layerWidth) / 2, 0, layerWidth, 13});
    // The title is a sublayer, not a subview, so the check can find it only by looking at the
    // view's layers.
    v->layer().addSublayer(title);
    return v;
}

struct Case {
    const char* name;
    // Runs inside the test body, so each scene gets fresh views in its own window instead of
    // sharing objects made at registration.
    std::function<void(View& root)> build;
    // The one fault expected: its kind, and what its line must name; none when empty.
    std::optional<Kind> kind;
    std::vector<std::string> named;
};

// googletest finds this by argument-dependent lookup and prints the scene's name for the parameter
// in place of a raw byte dump.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FitReportTest : public ::testing::TestWithParam<Case> {};

TEST_P(FitReportTest, FindsTheFaultOfTheScene) {
    const Case& c = GetParam();
    auto window = Window::make({0, 0, 200, 100});
    c.build(window->contentView());
    window->displayIfNeeded();
    const FitReport report = fitReport(*window);
    // A scene without a kind must give an empty report, so a false alarm fails the test just as a
    // missed fault does.
    if (!c.kind) {
        EXPECT_TRUE(report.empty()) << report.describe();
        return;
    }
    // This has to be an ASSERT, because the next line indexes the first problem. Requiring exactly
    // one also means a scene must not trip a second rule by accident.
    ASSERT_EQ(report.problems.size(), 1u) << report.describe();
    EXPECT_EQ(report.problems[0].kind, *c.kind) << report.describe();
    for (const auto& part : c.named) EXPECT_NE(report.describe().find(part), std::string::npos) << part;
}

// The lambda at the end turns each scene's name into the test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Scenes, FitReportTest,
    ::testing::Values(
        Case{"LabelThatFits", [](View& r) { r.addSubview(label("Hello", {10, 10, 60, 16}, "greeting")); }, {}, {}},
        // 19 characters: 95 points in a 60-point label.
        Case{"LabelTooNarrow",
             [](View& r) { r.addSubview(label("A long caption text", {10, 10, 60, 16}, "caption")); },
             Kind::TextTooWide, {"caption", "A long caption text", "95"}},
        // 40 characters wrap into several 12.5-point lines; the label holds one.
        Case{"WrappedLabelTooShort",
             [](View& r) {
                 auto l = label("", {10, 10, 60, 16}, "story");
                 l->wraps = true;
                 // Two 12.5-point lines already need 25 points, more than the frame's 16.
                 l->setAttributedStringValue(AttributedString("one two three four five six seven eight"));
                 r.addSubview(l);
             },
             Kind::TextTooTall, {"story", "one two three"}},
        Case{"ButtonTitleTooWide",
             [](View& r) { r.addSubview(button("Continue please", {10, 10, 40, 20}, "next")); }, Kind::TextTooWide,
             {"Button 'next'", "Continue please"}},
        Case{"LayerTitleWiderThanItsView",
             [](View& r) { r.addSubview(layerTitled("Save my profile", {10, 10, 50, 20}, 75)); },
             Kind::TextTooWide, {"layered", "Save my profile"}},
        Case{"LayerTitleThatFits", [](View& r) { r.addSubview(layerTitled("Save", {10, 10, 50, 20}, 20)); }, {}, {}},
        Case{"ViewPastTheRightEdge", [](View& r) { r.addSubview(button("OK", {180, 10, 40, 20}, "ok")); },
             Kind::ViewOutsideWindow, {"ok"}},
        Case{"ViewInAGroupPastTheTop",
             [](View& r) {
                 // The group ends exactly at the window's top, 70 + 30 = 100, and so is no fault
                 // itself. The button inside spans 80 to 105 in window coordinates, which shows
                 // only once the group's offset is added.
                 auto group = view({0, 70, 100, 30}, "group");
                 group->addSubview(button("OK", {10, 10, 40, 25}, "ok"));
                 r.addSubview(group);
             },
             Kind::ViewOutsideWindow, {"ok"}},
        Case{"ButtonsRunningIntoEachOther",
             [](View& r) {
                 // The frames share x 50 to 70 and y 15 to 30. The view added later lies on top,
                 // so the earlier one is reported as covered.
                 r.addSubview(button("Yes", {10, 10, 60, 20}, "yes"));
                 r.addSubview(button("No", {50, 15, 60, 20}, "no"));
             },
             Kind::ViewCovered, {"'yes'", "under Button 'no'"}},
        Case{"SideBySideButtonsTouching",
             [](View& r) {
                 // The first button ends at x = 70, where the second begins; a shared edge has no
                 // area and is not an overlap.
                 r.addSubview(button("Yes", {10, 10, 60, 20}, "yes"));
                 r.addSubview(button("No", {70, 10, 60, 20}, "no"));
             },
             {}, {}},
        Case{"BackdropBehindItsContent",
             [](View& r) {
                 // Added first, the image lies behind the button, so even a full overlap is no
                 // fault.
                 r.addSubview(std::make_shared<ImageView>(Rect{0, 0, 200, 100}));
                 r.addSubview(button("OK", {20, 20, 40, 20}, "ok"));
             },
             {}, {}},
        Case{"ControlBuriedUnderALaterOne",
             [](View& r) {
                 r.addSubview(button("OK", {20, 20, 40, 20}, "ok"));
                 // The picture spans x 10 to 110 and y 10 to 60, so it hides the whole button
                 // added before it.
                 auto picture = std::make_shared<ImageView>(Rect{10, 10, 100, 50});
                 picture->identifier = "picture";
                 r.addSubview(picture);
             },
             Kind::ViewCovered, {"'ok'", "under ImageView 'picture'"}},
        Case{"HiddenAndFadedViewsAreNotChecked",
             [](View& r) {
                 // Visible, this label would be reported: 95 points of text in 60. The faded
                 // button would be too, as it reaches x = 220 in a window 200 wide.
                 auto hidden = label("A long caption text", {10, 10, 60, 16}, "hidden");
                 hidden->setHidden(true);
                 r.addSubview(hidden);
                 auto faded = button("OK", {180, 10, 40, 20}, "faded");
                 faded->setAlphaValue(0);
                 r.addSubview(faded);
             },
             {}, {}},
        Case{"MarkerOnItsControl",
             [](View& r) {
                 r.addSubview(button("OK", {20, 20, 40, 20}, "ok"));
                 // The marker covers a 30 by 20 piece of the button and is added later, so only
                 // its mayOverlap() answer keeps this from being a ViewCovered fault.
                 r.addSubview(std::make_shared<Marker>(Rect{30, 15, 30, 30}));
             },
             {}, {}},
        Case{"PartsOfOneControlOverlap",
             [](View& r) {
                 auto control = std::make_shared<Control>(Rect{10, 10, 120, 40});
                 // Image and label overlap by 30 by 16 points, but both are children of the same
                 // control, which may layer its own parts.
                 control->addSubview(std::make_shared<ImageView>(Rect{0, 0, 60, 40}));
                 control->addSubview(label("Both", {30, 10, 60, 16}, "part"));
                 r.addSubview(control);
             },
             {}, {}},
        // A label shows only its text: the empty rest of its frame may lie beside a button.
        Case{"ButtonInTheEmptyPartOfALabel",
             [](View& r) {
                 // "Ear" takes 15 points, so it ends near x = 25, well before the button at 60,
                 // although the label's frame runs on to 160.
                 r.addSubview(label("Ear", {10, 10, 150, 16}, "caption"));
                 r.addSubview(button("?", {60, 8, 20, 20}, "info"));
             },
             {}, {}},
        Case{"ButtonOnALabelsText",
             [](View& r) {
                 // Same layout with 16 characters: 80 points of text reach to about x = 90, and
                 // the button at 40 to 60 lies on them.
                 r.addSubview(label("Listening device", {10, 10, 150, 16}, "caption"));
                 r.addSubview(button("?", {40, 8, 20, 20}, "info"));
             },
             Kind::ViewCovered, {"'caption'", "Listening device", "under Button 'info'"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
