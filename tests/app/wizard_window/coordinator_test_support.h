#pragma once
// The window coordinator as main sets it up, with the real wizard screen, the tuning
// screen a test makes, and the wizard's engine on an environment of the test's.
#include <functional>
#include <memory>

#include "app/desktop/services.h"
#include "app/shell/transitions_mediator.h"
#include "app/wizard/tuning_wizard_controller.h"
#include "app/wizard_window/tuning_wizard_run.h"
#include "app/wizard_window/tuning_wizard_view_controller.h"
#include "ui/storyboard.h"

namespace wizard_window_test {

inline std::shared_ptr<app::TransitionsMediator> makeCoordinator(
    std::function<std::shared_ptr<ui::ViewController>()> makeTuningScreen, std::function<app::Services&()> services,
    std::function<app::TuningWizardEnvironment()> environment) {
    auto& board = ui::Storyboard::named(app::kMainStoryboard);
    board.removeAll();
    board.registerController("RealtimeTuningViewController", std::move(makeTuningScreen));
    app::TuningWizardViewController::registerInStoryboard();
    app::registerMainStoryboard();
    app::TransitionsMediator::Dependencies d;
    d.services = std::move(services);
    d.isLoopbackDriverDefaultOutput = [] { return true; };
    d.activate = [] {};
    auto mediator = app::TransitionsMediator::create(d);
    mediator->setTuningWizardFactory(app::makeTuningWizardFactory(mediator, std::move(environment)));
    return mediator;
}

}  // namespace wizard_window_test
