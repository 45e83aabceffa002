#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/static_views.h"
#include "app/tuning_window/halo_mark.h"
#include "app/wizard/tuning_wizard_presentable.h"
#include "ui/emitter_layer.h"

namespace app {

class RealtimeTuningViewController;

// The tuning window as the tuning wizard sees it: the dimming of the controls a step
// leaves out, the arrows at the ones it asks for, the halo, and the profile questions.
// Part of the window it presents, and never outlives it.
class RealtimeTuningWizardPresentation : public TuningWizardPresentable {
public:
    explicit RealtimeTuningWizardPresentation(RealtimeTuningViewController& window);

    void highlight(const std::vector<TuningWizard::Control>& controls) override;
    void showHalo(TuningWizard::Control control) override;
    void removeHalo() override;
    void dismissHalo() override;
    void repositionWizardArrows() override;
    std::string currentProfileName() override;
    bool isSelected(const TuningWizard::Profile& profile) override;
    void select(const TuningWizard::Profile& profile) override;

    // The views of a control, the one pointed at first; none for the wizard window's.
    std::vector<std::shared_ptr<ui::View>> views(TuningWizard::Control control) const;
    void reposition(ArrowImageView& arrow);
    // Puts the wizard's dimming back after the window's own state lit its controls again.
    void keepWizardHighlight();

    // The arrows shown for the wizard since the last restore, in the order added.
    std::vector<std::shared_ptr<ArrowImageView>> wizardArrows;
    // The halo shown last (each halo removes itself at the end of its own showing).
    std::shared_ptr<HaloMark> fairyDust;
    // The sparkles' random numbers for new halos (tests and snapshots fix them).
    ui::EmitterLayer::RandomSource haloRandomSource;

private:
    std::optional<ArrowImageView::Position> arrowPosition(const ui::View& view) const;
    void dimForWizard(const std::vector<TuningWizard::Control>& controls);
    void addArrow(ui::View& view);
    bool arrowFits(const ArrowImageView& arrow);
    // Where the halo for a control goes, in the root view; none for controls without one.
    std::optional<ui::Point> haloCentre(TuningWizard::Control control);
    std::weak_ptr<RealtimeTuningViewController> weakWindow() const;
    ui::View& root();

    RealtimeTuningViewController& window_;
    // The controls a running wizard keeps lit; none while the window is all there.
    std::optional<std::vector<TuningWizard::Control>> wizardHighlight_;
    // Bumped by every restore: arrows scheduled before it are not added.
    std::uint64_t arrowGeneration_ = 0;
};

}  // namespace app
