/*
 * Registers a factory for each window and screen identifier of the main storyboard, without
 * creating a controller itself. An identifier that already has a factory keeps it, so a part of
 * the program that registers its own screen earlier takes precedence. The remaining screens get a
 * controller that only shows a note with their name.
 */
#include "app/shell/help_view_controller.h"
#include "app/controls/stylesheet.h"
#include "app/shell/diagnostics_view_controllers.h"
#include "app/shell/preferences_view_controller.h"
#include "app/shell/transitions_mediator.h"
#include "foundation/logging.h"
#include "ui/controls.h"

namespace app {

namespace {

// Stands in for a screen another part of the app provides once it is built in: a
// quiet note in the window instead of an empty frame.
class PlaceholderViewController : public ui::ViewController {
public:
    PlaceholderViewController(std::string name, ui::Size size) : name_(std::move(name)), size_(size) {
        title = "Aurvane Velliq";
    }
    const char* className() const override { return "PlaceholderViewController"; }
    void loadView() override {
        auto root = std::make_shared<ui::View>(ui::Rect{0, 0, size_.width, size_.height});
        root->layer().setBackgroundColor(shellScreenBackground());
        auto label = ui::TextField::label(
            ui::formatted(
                ui::localized("Placeholder.Message", "%@ is coming in a later version."), name_),
            ui::Font::named("Apercu-Regular", 14, ui::Font::systemFont(14)));
        // The line is centred by height and keeps 20 free on both sides: a 640 by 400 screen gives
        // y = 190 and a width of 600.
        label->setFrame({20, size_.height / 2 - 10, size_.width - 40, 20});
        label->alignment = ui::TextAlignment::Center;
        label->textColor = ui::Color::white(1, 0.7);
        root->addSubview(label);
        setView(root);
        VLOG_INFO("Not in this version yet: " + name_);
    }

private:
    std::string name_;
    ui::Size size_;
};

// The first registration wins. This also makes a second call of registerMainStoryboard() harmless,
// as it finds the identifiers taken.
void registerIfAbsent(ui::Storyboard& storyboard, const std::string& identifier, ui::Storyboard::Factory factory) {
    if (!storyboard.hasController(identifier)) storyboard.registerController(identifier, std::move(factory));
}

void placeholder(ui::Storyboard& storyboard, const std::string& identifier, const std::string& name,
                 ui::Size size = {640, 400}) {
    // Name and size are captured by value because the factory can run long after this function has
    // returned and its reference parameters are gone.
    registerIfAbsent(storyboard, identifier,
                     [name, size] { return std::make_shared<PlaceholderViewController>(name, size); });
}

}  // namespace

// Screens that must replace a placeholder under the same identifier through registerIfAbsent()
// have to be registered before this runs.
void registerMainStoryboard() {
    auto& storyboard = ui::Storyboard::named(kMainStoryboard);
    registerIfAbsent(storyboard, "mainWindowController", [] { return std::make_shared<MainWindowController>(); });
    registerIfAbsent(storyboard, "helpWindowController", [] { return std::make_shared<HelpWindowController>(); });
    registerIfAbsent(storyboard, "RealtimeTuningWindowController",
                     [] { return std::make_shared<RealtimeTuningWindowController>(); });
    registerIfAbsent(storyboard, "PreferencesViewController",
                     [] { return std::make_shared<PreferencesViewController>(); });
    registerIfAbsent(storyboard, "MeterViewController", [] { return std::make_shared<MeterViewController>(); });
    registerIfAbsent(storyboard, "CycleViewController", [] { return std::make_shared<CycleViewController>(); });
    // This one passes its own size, so the note fills a wide, low frame; the placeholders without
    // a size get 640 by 400.
    placeholder(storyboard, "RealtimeTuningViewController", "Real-time tuning", {970, 250});
    placeholder(storyboard, "TuningWizardViewController", "The tuning wizard");
    registerIfAbsent(storyboard, HelpViewController::kIdentifier, [] { return std::make_shared<HelpViewController>(); });
    placeholder(storyboard, "MainViewController", "Signing in");
    placeholder(storyboard, "LoginViewController", "E-mail log-in");
    placeholder(storyboard, "SignUpViewController", "Sign-up");
}

}  // namespace app
