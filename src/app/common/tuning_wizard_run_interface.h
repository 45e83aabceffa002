#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ui {
class ViewController;
}

namespace app {

// One run of the tuning wizard as the coordinator drives it.
class TuningWizardRun {
public:
    virtual ~TuningWizardRun() = default;
    virtual void start(const std::string& step) = 0;
    virtual void proceedToNextStep(const std::string& step) = 0;
    virtual void stop() = 0;
};
// Makes a run from the wizard screen (shown in the main window) and the tuning screen.
using TuningWizardFactory = std::function<std::shared_ptr<TuningWizardRun>(
    std::shared_ptr<ui::ViewController> wizardScreen, std::shared_ptr<ui::ViewController> tuningScreen)>;

// The steps a run starts at: the wizard's first step and the tips tour.
inline constexpr const char* kWizardEntryStep = "001";
inline constexpr const char* kTuningTipsEntryStep = "800";

}  // namespace app
