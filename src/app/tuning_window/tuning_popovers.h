#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/controls/flat_button.h"
#include "app/controls/hint_view_controller.h"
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

// The small popover beside the profile picker: Save, Save As, Rename, Delete. The
// window sets which are usable and what each runs.
class ProfileActionsViewController : public ui::ViewController {
public:
    static constexpr const char* kIdentifier = "ProfileActionsViewController";
    struct AllowedEdits {
        static constexpr unsigned save = 1, saveAs = 2, rename = 4, remove = 8, all = 15;
    };

    static std::shared_ptr<ProfileActionsViewController> instantiate();

    ProfileActionsViewController() = default;
    const char* className() const override { return "ProfileActionsViewController"; }
    void loadView() override;
    void viewDidLoad() override { updateButtonStates(); }

    // Usable at alpha 1, the others at 0.3 and disabled; applied when the view loads.
    void updateButtonStates();
    void applyPopoverBackground();

    void saveAction() { run("ProfileActionsSaveButtonClicked", saveHandler); }
    void saveAsAction() { run("ProfileActionsSaveAsButtonClicked", saveAsHandler); }
    void renameAction() { run("ProfileActionsRenameButtonClicked", renameHandler); }
    void deleteAction() { run("ProfileActionsDeleteButtonClicked", deleteHandler); }

    std::function<void()> closeHandler, saveHandler, saveAsHandler, renameHandler, deleteHandler;
    unsigned allowedEdits = AllowedEdits::all;
    // Where the events go; none: the process's hub.
    std::shared_ptr<TrackingService> tracking;

    std::shared_ptr<FlatButton> saveButton, saveAsButton, renameButton, deleteButton;

private:
    void run(const char* event, const std::function<void()>& handler);
};

}  // namespace app
