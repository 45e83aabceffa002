#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/wizard/tuning_wizard.h"

namespace app {

// What the wizard engine asks of the wizard window. The window decides nothing about
// the flow; it reports its buttons through the four closures, which the engine installs
// (holding itself weakly). Main thread only.
class TuningWizardWindow {
public:
    virtual ~TuningWizardWindow() = default;

    // Shows the step's text, picture and option buttons, with every argument key replaced
    // by its value, and leaves the option buttons enabled and opaque.
    virtual void showStep(const TuningWizard::VisualStep& step, const std::map<std::string, std::string>& arguments) = 0;
    // An arrow at the test-audio button for each playTestAudioButton in the list.
    virtual void showArrows(const std::vector<TuningWizard::Control>& controls) = 0;
    virtual void hideArrows() = 0;
    // Locks the option buttons while the engine waits (not while a screen reader runs).
    virtual void disableOptionButtons() = 0;
    // Enables every option button and fades it in.
    virtual void enableOptionButtons() = 0;
    // A countdown of whole seconds; the completion runs when it has run out.
    virtual void showCountdown(double seconds, std::function<void()> completion) = 0;
    // Stops a running countdown without its completion and fades it out.
    virtual void cancelCountdown() = 0;

    // Animated alpha 1 and enabled, or alpha 0 and disabled.
    virtual void setBackButtonShown(bool shown) = 0;
    virtual void setTestAudioButtonShown(bool shown) = 0;
    virtual void setTestAudioButtonTitle(const std::string& title) = 0;
    // Fades the playback indicator in and starts its bars, or fades it out and stops them.
    virtual void setPlaybackIndicatorActive(bool active) = 0;
    // Tells the user that the test sound did not start, and why.
    virtual void showTestAudioFailure(const std::string& title, const std::string& message) = 0;

    std::function<void()> previousStepClosure;
    std::function<void(const TuningWizardStepRef&)> nextStepClosure;
    std::function<void()> toggleTestAudioClosure;
    // Runs whenever the window's view is about to disappear.
    std::function<void()> windowClosedClosure;
};

}  // namespace app
