#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controls/circular_progress.h"
#include "app/controls/flat_button.h"
#include "app/controls/static_views.h"
#include "app/wizard/tuning_wizard_window.h"
#include "app/wizard_window/playback_indicator.h"
#include "foundation/run_loop.h"
#include "ui/controls.h"
#include "ui/markdown.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace app {

class TrackingService;

// The wizard's own screen, shown in the main window while a run or the tips tour is on:
// one step at a time (Markdown text, optional picture, up to three options), a back
// button, the test-audio button with its playback indicator and a circular countdown.
// It decides nothing about the flow; the engine drives it. Main thread only.
class TuningWizardViewController : public ui::ViewController,
                                   public TuningWizardWindow,
                                   public ui::WindowDelegate {
public:
    static constexpr const char* kIdentifier = "TuningWizardViewController";
    static void registerInStoryboard();

    TuningWizardViewController();
    ~TuningWizardViewController() override;
    const char* className() const override { return "TuningWizardViewController"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

    // TuningWizardWindow.
    void showStep(const TuningWizard::VisualStep& step, const std::map<std::string, std::string>& arguments) override;
    void showArrows(const std::vector<TuningWizard::Control>& controls) override;
    void hideArrows() override;
    void disableOptionButtons() override;
    void enableOptionButtons() override;
    void showCountdown(double seconds, std::function<void()> completion) override;
    void cancelCountdown() override;
    void setBackButtonShown(bool shown) override;
    void setTestAudioButtonShown(bool shown) override;
    void setTestAudioButtonTitle(const std::string& title) override;
    void setPlaybackIndicatorActive(bool active) override;
    void showTestAudioFailure(const std::string& title, const std::string& message) override;

    void hideCountdown(std::function<void()> completion = {});

    // Actions.
    void getBack();
    void toggleTestAudio();
    void firstAction() { optionAction(0); }
    void secondAction() { optionAction(1); }
    void thirdAction() { optionAction(2); }
    // The window's close button while the wizard is shown.
    void closeWindow();

    // The step text with the values put in: typed names are escaped for Markdown when
    // `forMarkdown`, plain otherwise (button titles, the spoken text).
    static std::string substituted(std::string text, const std::map<std::string, std::string>& arguments,
                                   bool forMarkdown);
    static ui::MarkdownStyle markdownStyle();

    // Whether a screen reader runs (none: the UI layer's answer); the options stay
    // usable while one does.
    std::function<bool()> isScreenReaderRunning;
    // Speaks a text to the screen reader (none: the UI layer's announcement).
    std::function<void(const std::string&)> announce;
    static constexpr double kAnnouncementDelay = 2.0;
    // Where the manual close is recorded (none: the process's hub).
    std::shared_ptr<TrackingService> tracking;
    // Shows a one-button alert (none: the app's warning alert).
    std::function<void(const std::string& title, const std::string& message, const std::string& button)> showAlert;

    const std::optional<TuningWizard::VisualStep>& currentStep() const { return currentStep_; }
    const std::vector<std::shared_ptr<ArrowImageView>>& wizardArrows() const { return wizardArrows_; }
    const std::vector<std::shared_ptr<TuningWizardButton>>& buttons() const { return buttons_; }

    std::shared_ptr<TuningWizardButton> backButton, testAudioButton, button1, button2, button3;
    std::shared_ptr<CircularProgress> progressView;
    std::shared_ptr<PlaybackIndicator> playbackIndicator;
    std::shared_ptr<ui::TextField> descriptionLabel;
    std::shared_ptr<ui::ImageView> imageView;

    // WindowDelegate: the wizard stands in for the window's own delegate while shown,
    // so the close button records the manual close; everything else is passed on.
    bool windowShouldClose(ui::Window&) override;
    void windowWillClose(ui::Window& w) override { if (savedDelegate_) savedDelegate_->windowWillClose(w); }
    void windowDidBecomeKey(ui::Window& w) override { if (savedDelegate_) savedDelegate_->windowDidBecomeKey(w); }
    void windowDidResignKey(ui::Window& w) override { if (savedDelegate_) savedDelegate_->windowDidResignKey(w); }
    void windowDidResize(ui::Window& w) override { if (savedDelegate_) savedDelegate_->windowDidResize(w); }
    void windowDidMove(ui::Window& w) override { if (savedDelegate_) savedDelegate_->windowDidMove(w); }
    ui::Size windowWillResize(ui::Window& w, ui::Size s) override {
        return savedDelegate_ ? savedDelegate_->windowWillResize(w, s) : s;
    }
    void windowDidMiniaturize(ui::Window& w) override { if (savedDelegate_) savedDelegate_->windowDidMiniaturize(w); }
    void windowDidDeminiaturize(ui::Window& w) override { if (savedDelegate_) savedDelegate_->windowDidDeminiaturize(w); }

private:
    void setupViews();
    void optionAction(std::size_t index);
    void layOutOptionButtons(std::size_t shown);
    void layOutDescription();
    void fadeShown(ui::Control& control, bool shown);

    std::vector<std::shared_ptr<TuningWizardButton>> buttons_;
    std::vector<std::shared_ptr<ArrowImageView>> wizardArrows_;
    std::optional<TuningWizard::VisualStep> currentStep_;
    std::uint64_t stepGeneration_ = 0;  // the announcement speaks only for its own step
    foundation::TimerRef countdownTimer_;
    std::uint64_t countdownGeneration_ = 0;
    ui::Window* hostWindow_ = nullptr;
    ui::WindowDelegate* savedDelegate_ = nullptr;
    bool closingManually_ = false;
};

}  // namespace app
