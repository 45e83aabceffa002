/*
 * Connects the window coordinator to the launcher that owns the wizard engine. Calls from the
 * coordinator go down through the run to the launcher or its engine, and the launcher's hooks come
 * back up to the coordinator, last of all when the run has ended. The run also passes resizes of
 * the tuning window on to the engine. The factory at the end makes such runs, but only from
 * screens that implement the two wizard interfaces.
 */
#include "app/wizard_window/tuning_wizard_run.h"

#include "app/wizard/tuning_wizard_content.h"
#include "app/wizard/tuning_wizard_presentable.h"
#include "foundation/logging.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace app {

LaunchedTuningWizardRun::LaunchedTuningWizardRun(std::weak_ptr<ShellWindows> mediator,
                                                 std::shared_ptr<TuningWizardWindow> wizardWindow,
                                                 std::shared_ptr<TuningWizardPresentable> tuningWindow,
                                                 std::function<TuningWizardEnvironment()> environment)
    : mediator_(std::move(mediator)), wizardWindow_(std::move(wizardWindow)), tuningWindow_(std::move(tuningWindow)) {
    TuningWizardLauncher::Hooks hooks;
    // The run is captured by plain pointer, so this hook relies on the run living as long as the
    // launcher calls it.
    hooks.closeWizardWindow = [this] { runEnded(); };
    hooks.turnProcessingOnIfNeeded = [weak = mediator_] {
        if (auto mediator = weak.lock()) mediator->turnProcessingOnIfNeeded();
    };
    hooks.environment = std::move(environment);
    launcher_ = TuningWizardLauncher::create(std::move(hooks));
}

void LaunchedTuningWizardRun::start(const std::string& step) {
    // Can come before the engine exists, because the observer asks for the engine only when a
    // resize arrives.
    observeTuningWindowResizes();
    if (step == kTuningTipsEntryStep)
        launcher_->showOnboarding(wizardWindow_, tuningWindow_);
    else
        launcher_->showTuningWizard(wizardWindow_, tuningWindow_);
}

void LaunchedTuningWizardRun::proceedToNextStep(const std::string& step) {
    // The tips need no running engine, since showOnboarding starts a new run when there is none.
    // Every other step needs both an engine and a known step id.
    if (step == kTuningTipsEntryStep) {
        launcher_->showOnboarding(wizardWindow_, tuningWindow_);
        return;
    }
    auto engine = launcher_->tuningWizard();
    auto next = TuningWizardContent::step(step);
    if (!engine || !next) {
        VLOG_ERROR("Cannot move the Tuning Wizard to step " + step);
        return;
    }
    engine->proceedToNextStep(next);
}

void LaunchedTuningWizardRun::stop() { launcher_->stopTuningWizard(); }

void LaunchedTuningWizardRun::observeTuningWindowResizes() {
    auto* screen = dynamic_cast<ui::ViewController*>(tuningWindow_.get());
    ui::Window* window = screen ? screen->window() : nullptr;
    // With no window to watch, the run still starts, only without moving arrows on a resize.
    if (!window) return;
    // The launcher is captured and not its engine, because the tips that follow a finished wizard
    // run on a new engine. The weak pointer keeps the observer from prolonging the launcher's
    // life.
    std::weak_ptr<TuningWizardLauncher> weak = launcher_;
    resizeObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        ui::WindowDidResizeNotification, window, nullptr, [weak](const foundation::Notification&) {
            auto launcher = weak.lock();
            if (auto engine = launcher ? launcher->tuningWizard() : nullptr) engine->handleWindowDidResize();
        });
}

// The launcher has dropped its engine: the coordinator forgets this run and closes the
// main window, unless that window is already on its way out (the user closed it).
void LaunchedTuningWizardRun::runEnded() {
    if (auto mediator = mediator_.lock()) mediator->tuningWizardRunEnded(this);
}

TuningWizardFactory makeTuningWizardFactory(std::weak_ptr<ShellWindows> mediator,
                                            std::function<TuningWizardEnvironment()> environment) {
    return [mediator, environment](std::shared_ptr<ui::ViewController> wizardScreen,
                                   std::shared_ptr<ui::ViewController> tuningScreen) -> std::shared_ptr<TuningWizardRun> {
        auto wizardWindow = std::dynamic_pointer_cast<TuningWizardWindow>(wizardScreen);
        auto tuningWindow = std::dynamic_pointer_cast<TuningWizardPresentable>(tuningScreen);
        // Both casts must succeed; otherwise the caller gets a null run and has to handle it.
        if (!wizardWindow || !tuningWindow) {
            VLOG_ERROR("Cannot start the Tuning Wizard: its screens are not the wizard and tuning screens");
            return nullptr;
        }
        return std::make_shared<LaunchedTuningWizardRun>(mediator, std::move(wizardWindow), std::move(tuningWindow),
                                                         environment);
    };
}

}  // namespace app
