#pragma once

#include <string>
#include <vector>

#include "app/wizard/tuning_wizard.h"

namespace app {

// What the wizard asks of the real-time tuning window. The window's controller
// implements it; the wizard never sees the window's views. Main thread only.
class TuningWizardPresentable {
public:
    virtual ~TuningWizardPresentable() = default;

    // Leaves the listed controls fully visible, usable and pointed at, and dims and
    // disables the others; exactly realtimeTuningControls() restores the window.
    virtual void highlight(const std::vector<TuningWizard::Control>& controls) = 0;
    // Places the halo on a control; controls without a halo are ignored.
    virtual void showHalo(TuningWizard::Control control) = 0;
    // Fades the shown halo out and forgets it.
    virtual void removeHalo() = 0;
    // Fades out the halo shown last (the window's fairyDust), if any, when a step is left.
    virtual void dismissHalo() = 0;
    // Moves every wizard arrow back onto its control (after the window was resized).
    virtual void repositionWizardArrows() = 0;

    // The name of the selected profile; "Unknown Profile" when none can be read.
    virtual std::string currentProfileName() = 0;
    virtual bool isSelected(const TuningWizard::Profile& profile) = 0;
    // Selects and applies the profile as the user's choice would, posting
    // "TuningWizard.profileSelected"; nothing when it is already selected or not found.
    virtual void select(const TuningWizard::Profile& profile) = 0;
};

}  // namespace app
