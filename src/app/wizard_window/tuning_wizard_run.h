#pragma once

#include <memory>

#include "app/common/shell_windows.h"
#include "app/common/tuning_wizard_run_interface.h"
#include "app/wizard/tuning_wizard_launcher.h"
#include "foundation/notification_center.h"

namespace app {

// The coordinator's run over the wizard's launcher. The coordinator holds the run, the
// run holds the launcher and the launcher the engine: one owner from top to bottom.
// When the launcher ends the run (the last step, the user's close), the coordinator
// lets go of it.
class LaunchedTuningWizardRun : public TuningWizardRun {
public:
    LaunchedTuningWizardRun(std::weak_ptr<ShellWindows> mediator, std::shared_ptr<TuningWizardWindow> wizardWindow,
                            std::shared_ptr<TuningWizardPresentable> tuningWindow,
                            std::function<TuningWizardEnvironment()> environment);

    // "800" starts the tips tour, any other step the wizard at its beginning.
    void start(const std::string& step) override;
    // "800" sends a running wizard to the tips; other ids move to that step.
    void proceedToNextStep(const std::string& step) override;
    void stop() override;

    const std::shared_ptr<TuningWizardLauncher>& launcher() const { return launcher_; }

private:
    void runEnded();
    // The tuning window's resizes move the running engine's arrows back onto their controls.
    void observeTuningWindowResizes();

    std::weak_ptr<ShellWindows> mediator_;
    std::shared_ptr<TuningWizardWindow> wizardWindow_;
    std::shared_ptr<TuningWizardPresentable> tuningWindow_;
    std::shared_ptr<TuningWizardLauncher> launcher_;
    foundation::ObserverToken resizeObserver_;
};

// What main installs as the coordinator's wizard factory: a run when the
// wizard screen is a TuningWizardWindow and the tuning screen a TuningWizardPresentable.
TuningWizardFactory makeTuningWizardFactory(std::weak_ptr<ShellWindows> mediator,
                                            std::function<TuningWizardEnvironment()> environment);

}  // namespace app
