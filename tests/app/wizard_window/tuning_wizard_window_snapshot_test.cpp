// The wizard window with a Markdown step mid-countdown, rendered offscreen at 2x.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <iostream>
#include <map>

#include "app/wizard/tuning_wizard_content.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "foundation/run_loop.h"
#include "ui/qt/layer_painter.h"
#include "ui/qt/qt_platform.h"
#include "ui/testing/driver.h"
#include "ui/window.h"

using namespace app;

// Nothing here judges the look of the window: the test passes once the snapshot is written, and
// the printed path leads to the picture. The step is built by hand so that italics, bold, a name
// put in, an arrow, locked options and a running countdown all appear in one image.
TEST(WizardWindowSnapshot, MarkdownStepWithItsCountdown) {
    ui::qt::install(ui::testing::Driver::application());
    // Declared before the screen and the window, so it is destroyed after them and outlives
    // whatever they have scheduled on it.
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
    // The name holds an underscore and asterisks of its own, so the picture also shows whether
    // typed marks stay apart from the Markdown of the step.
    screen->showStep(TuningWizard::VisualStep(std::move(f)), {{"SAVED_PROFILE_511", "Evening_news *mix*"}});
    screen->setBackButtonShown(true);
    screen->setTestAudioButtonShown(true);
    screen->setTestAudioButtonTitle("Stop Test Audio");
    screen->setPlaybackIndicatorActive(true);
    screen->showArrows({TuningWizard::Control::playTestAudioButton});
    screen->disableOptionButtons();
    screen->showCountdown(10, [] {});
    // Three whole seconds of the ten have passed, so the picture catches the countdown at 7, clear
    // of the moment the number changes.
    clock.advance(3.2);

    auto png = ui::testing::Driver::snapshotFolder() / "wizard_window_markdown_countdown.png";
    ASSERT_TRUE(ui::testing::Driver::snapshot(*window, png, 2));
    std::cout << png << "\n";
    window->close();
}

namespace {

// One window serves a whole test, so a view left behind by an earlier step would turn up in the
// checks of a later one. The clock is the first member: it exists before the constructor body
// builds the screen, and it goes last.
struct WizardScreen {
    WizardScreen() {
        ui::qt::install(ui::testing::Driver::application());
        screen = std::make_shared<TuningWizardViewController>();
        window = ui::Window::make({200, 200, 560, 400});
        window->setContentViewController(screen);
        window->makeKeyAndOrderFront();
        clock.advance(0.1);
    }
    ~WizardScreen() { window->close(); }

    // As the engine shows a step: its texts with the names put in, the top row shown.
    void show(const TuningWizard::VisualStep& step, const std::string& name) {
        std::map<std::string, std::string> arguments;
        // Every placeholder of the step gets the same name; a step without placeholders leaves the
        // map empty and its texts unchanged.
        for (const auto& key : step.arguments()) arguments[key] = name;
        // Arrows are taken away before the new step comes in, so the one shown below is the only
        // one left once the old has faded.
        screen->hideArrows();
        screen->showStep(step, arguments);
        screen->setBackButtonShown(true);
        screen->setTestAudioButtonShown(true);
        screen->showArrows({TuningWizard::Control::playTestAudioButton});
        // Lets fades and layout settle before anything is measured; an arrow being hidden needs at
        // most half a second of this.
        clock.advance(1.0);
    }

    foundation::VirtualClock clock;
    std::shared_ptr<TuningWizardViewController> screen;
    std::shared_ptr<ui::Window> window;
};

// A static_cast checks nothing at run time, so the kind is tested first and a wrong id is reported
// by name.
const TuningWizard::VisualStep& visualStep(const std::string& id) {
    auto step = TuningWizardContent::step(id);
    EXPECT_TRUE(step && step->kind() == TuningWizardStep::Kind::visual) << id;
    return static_cast<const TuningWizard::VisualStep&>(*step);
}

const std::string kOrdinaryName = "Kitchen mix";
const std::string kLongName = "Evening news in the kitchen with the radio on and dishes too";  // 60 characters

}  // namespace

// Every step of the wizard and the tips with its real texts, under saved-profile names of
// ordinary length and of 60 characters: every text whole, every view in its place.
TEST(WizardWindowSnapshot, EveryStepFitsItsWindow) {
    // Guards the constant against edits: the name is plain ASCII, so its bytes and its characters
    // are the same number.
    ASSERT_EQ(kLongName.size(), 60u);
    WizardScreen s;
    for (const std::string& name : {kOrdinaryName, kLongName}) {
        for (const auto& step : TuningWizardContent::allSteps()) {
            // The cast below holds only for visual steps, so the other kinds are passed over, as
            // is step 999.
            if (step->kind() != TuningWizardStep::Kind::visual || step->id() == "999") continue;
            const auto& visual = static_cast<const TuningWizard::VisualStep&>(*step);
            s.show(visual, name);
            // The faults come back as text, so comparing with an empty string makes a failure
            // print what is wrong.
            EXPECT_EQ(ui::testing::Driver::layoutFaults(*s.window), "")
                << "step " << step->id() << " with the name \"" << name << "\"";
        }
    }
    // The pictures of the crowded steps, to look at.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"021", kOrdinaryName}, {"433", kLongName}, {"512", kLongName}, {"FTA8", kLongName}, {"003", kOrdinaryName}}) {
        s.show(visualStep(id), name);
        // The file name carries the id but not the profile name, so an id should stand in the list
        // only once.
        auto png = ui::testing::Driver::snapshotFolder() / ("wizard_window_step_" + id + ".png");
        EXPECT_TRUE(ui::testing::Driver::snapshot(*s.window, png, 2)) << id;
        std::cout << png << "\n";
    }
}

// Options size to their titles: one row of one-line buttons while they fit, titles in two
// lines when the row is too narrow, one above the other when even that does not fit.
TEST(WizardWindowSnapshot, OptionsSizeToTheirTitles) {
    // mostLines is the line count of the tallest title in the step, not a limit: a title that
    // wraps less than expected fails as well.
    struct Case {
        const char* name;
        std::string step, profileName;
        bool stacked;
        int mostLines;
    };
    // The last two cases mark the boundary between the layouts: a long name in both options of 433
    // forces them above each other, while one long title in 512 still fits a row by wrapping to
    // two lines.
    const Case cases[] = {
        {"two short options", "020", kOrdinaryName, false, 1},
        {"the three hearing descriptions", "021", kOrdinaryName, false, 2},
        {"a long name in both options", "433", kLongName, true, 1},
        {"a long name in the first option", "512", kLongName, false, 2},
    };
    WizardScreen s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.show(visualStep(c.step), c.profileName);
        const auto& options = visualStep(c.step).options();
        std::vector<ui::Rect> frames;
        int mostLines = 0;
        // Runs over the options and not over the buttons, because the screen keeps three buttons
        // and hides those a step does not use.
        for (std::size_t i = 0; i < options.size(); ++i) {
            const auto& button = *s.screen->buttons()[i];
            frames.push_back(button.frame());
            // Lines are counted at the width the button really received, so the result reflects
            // the finished layout.
            mostLines = std::max(mostLines, button.titleLines(button.frame().width()));
            // The window is 560 points wide, so 20 and 540 leave a margin of 20 points on either
            // side.
            EXPECT_GE(button.frame().minX(), 20);
            EXPECT_LE(button.frame().maxX(), 540);
        }
        EXPECT_EQ(mostLines, c.mostLines);
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (c.stacked) {
                // The y axis points up, so a lower button has its top edge at or under the bottom
                // edge of the one before it.
                EXPECT_LE(frames[i].maxY(), frames[i - 1].minY()) << "option " << i + 1 << " below option " << i;
                EXPECT_EQ(frames[i].width(), frames[0].width());
            } else {
                EXPECT_LE(frames[i - 1].maxX(), frames[i].minX()) << "option " << i + 1 << " right of option " << i;
                EXPECT_EQ(frames[i].minY(), frames[0].minY());
            }
        }
        // The step text stays above the options.
        const double optionsTop = std::max_element(frames.begin(), frames.end(), [](auto& a, auto& b) {
                                      return a.maxY() < b.maxY();
                                  })->maxY();
        // The highest button sets the limit in both layouts: in a stack that is the first option,
        // in a row the tallest one.
        EXPECT_GE(s.screen->descriptionLabel->frame().minY(), optionsTop);
        EXPECT_EQ(ui::testing::Driver::layoutFaults(*s.window), "");
    }
}

// The earbuds picture of the set-up steps is drawn: its area holds more than the
// background behind it.
TEST(WizardWindowSnapshot, EarbudsPictureHasContent) {
    WizardScreen s;
    for (const char* id : {"003", "004", "014"}) {
        SCOPED_TRACE(id);
        const auto& step = visualStep(id);
        ASSERT_EQ(step.image(), TuningWizard::Image::earbuds);
        s.show(step, kOrdinaryName);
        ASSERT_FALSE(s.screen->imageView->isHidden());
        ASSERT_TRUE(s.screen->imageView->image()) << "no EarbudsIcon among the resources";
        // At scale 1 a point is a pixel, so the frame of the view can be used directly as pixel
        // coordinates.
        const QImage picture = ui::qt::renderWindow(*s.window, 1);
        const ui::Rect r = s.screen->imageView->convertRectTo(s.screen->imageView->bounds(), nullptr);
        // The sample is taken 10 pixels left of the picture at half its height. Image rows count
        // from the top and view coordinates from the bottom, hence the subtraction: in an image
        // 400 pixels high, y 250 is row 150.
        const QColor background = picture.pixelColor(int(r.minX()) - 10, picture.height() - int(r.midY()));
        int drawn = 0, all = 0;
        // The flip swaps the edges as well, so the top edge, maxY, gives the first row and minY
        // the end.
        for (int y = picture.height() - int(r.maxY()); y < picture.height() - int(r.minY()); ++y) {
            for (int x = int(r.minX()); x < int(r.maxX()); ++x, ++all) {
                const QColor c = picture.pixelColor(x, y);
                // The differences of the three channels are added up, so slight changes of shade
                // do not count: 20 in each channel makes 60 and is still background, 25 in each
                // makes 75 and is drawn.
                if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                        std::abs(c.blue() - background.blue()) > 60)
                    ++drawn;
            }
        }
        // More than a tenth must differ: an area of 4000 pixels needs at least 401. An area
        // without pixels fails too, since 0 is not greater than 0.
        EXPECT_GT(drawn, all / 10) << drawn << " of " << all << " pixels differ from the background";
    }
}
