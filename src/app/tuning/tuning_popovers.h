#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/controls/flat_button.h"
#include "app/shell/hint_view_controller.h"
#include "ui/controls.h"
#include "ui/view_controller.h"

namespace app {

class TrackingService;

// The support popover in which the user names the audio problem just heard.
class AudioIssuesViewController : public ui::ViewController {
public:
    static constexpr const char* kIdentifier = "AudioIssuesViewController";

    static std::shared_ptr<AudioIssuesViewController> instantiate(double timestamp);

    AudioIssuesViewController() = default;
    const char* className() const override { return "AudioIssuesViewController"; }
    void loadView() override;

    std::function<void()> closeHandler;
    // The wall-clock moment (seconds since the epoch) the popover was opened.
    std::optional<double> timestamp;
    // Where the event goes; none: the process's hub.
    std::shared_ptr<TrackingService> tracking;

    void noProcessingAction(ui::Button& sender) { report("No Processing", sender); }
    void noAudioAction(ui::Button& sender) { report("No Audio", sender); }
    void audioArtifactsAction(ui::Button& sender) { report("Audio Artifacts", sender); }
    void otherIssueAction(ui::Button& sender) { report("Other", sender); }
    void report(const std::string& reason, ui::Button& sender);
    void logAudioIssue(const std::string& issue);
    // "HH:mm:ss:SSSZZZ" in the local time zone.
    static std::string formatTimestamp(double secondsSinceEpoch);
    void applyPopoverBackground();

    std::shared_ptr<ui::TextField> titleLabel;
    std::shared_ptr<FlatButton> noProcessingButton, noAudioButton, audioArtifactsButton, otherIssueButton;
};

}  // namespace app
