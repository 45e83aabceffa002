/*
 * Builds the contents of two popovers: a list of audio problems to report and a list of actions on
 * a profile. Each controller comes from the storyboard when that knows its identifier and is made
 * directly otherwise. loadView then lays out a column of four buttons from a table, and each
 * button reaches its controller through a weak pointer. report() and run() both send a tracking
 * event and ask for the popover to close through closeHandler, which may release the controller,
 * so the order of their steps matters.
 */
#include "app/tuning_window/tuning_popovers.h"

#include "app/controls/stylesheet.h"
#include "app/tracking/tracking_service.h"
#include "foundation/date_format.h"
#include "foundation/logging.h"
#include "ui/attributed_string.h"
#include "ui/font.h"
#include "ui/resources.h"
#include "ui/storyboard.h"
#include "ui/view.h"

namespace app {
namespace {

std::shared_ptr<ui::TextField> popoverLabel(const ui::Rect& frame, const std::string& text, double size, bool bold) {
    auto label = std::make_shared<ui::TextField>(frame, text);
    label->isEditable = false;
    label->isSelectable = false;
    label->isBordered = false;
    label->drawsBackground = false;
    label->wraps = true;
    label->textColor = ui::Color::whiteColor();
    label->setFont(ui::Font::named(bold ? "Apercu-Bold" : "Apercu-Regular", size, ui::Font::systemFont(size)));
    // Only styled text breaks into lines.
    label->setAttributedStringValue(ui::AttributedString(text));
    return label;
}

std::shared_ptr<FlatButton> popoverButton(const ui::Rect& frame, const std::string& title) {
    auto button = std::make_shared<FlatButton>(frame, title);
    button->applyLightOutlineLook(13);
    return button;
}

// Colours the view behind the controller's own, which belongs to whatever holds the content. It
// does nothing until the view is loaded and has a superview, so it has to be called after the
// content has been put in place.
void paintBacking(ui::ViewController& controller, const ui::Color& color) {
    if (!controller.isViewLoaded()) return;
    ui::View* backing = controller.view().superview();
    if (!backing) return;
    backing->layer().setBackgroundColor(color);
}

}  // namespace

// ---------------------------------------------------------------- audio-issue report

std::shared_ptr<AudioIssuesViewController> AudioIssuesViewController::instantiate(double openedAt) {
    auto& board = ui::Storyboard::named("Main");
    std::shared_ptr<AudioIssuesViewController> controller;
    if (board.hasController(kIdentifier)) controller = board.instantiate<AudioIssuesViewController>(kIdentifier);
    // Also covers a storyboard that lists the identifier but gives back no controller. Only this
    // path sets the identifier by hand.
    if (!controller) {
        controller = std::make_shared<AudioIssuesViewController>();
        controller->identifier = kIdentifier;
    }
    // Set on both paths. The log line therefore names the time passed in here, not the moment a
    // button is pressed.
    controller->timestamp = openedAt;
    return controller;
}

void AudioIssuesViewController::loadView() {
    preferredContentSize = {260, 214};
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 260, 214});
    root->layer().setBackgroundColor(Stylesheet::popoverBottomGradient());
    titleLabel = popoverLabel({16, 178, 228, 22}, ui::localized("AudioIssues.Title"), 15, true);
    titleLabel->alignment = ui::TextAlignment::Center;
    root->addSubview(titleLabel);

    // The controller owns the buttons, so a strong pointer in their actions would form a cycle and
    // neither would be freed. shared_from_this() needs the controller to be held by a shared_ptr
    // already.
    std::weak_ptr<AudioIssuesViewController> weak =
        std::static_pointer_cast<AudioIssuesViewController>(shared_from_this());
    // One row for each button: the member that keeps it, the key of its title and the method it
    // calls.
    struct Choice {
        std::shared_ptr<FlatButton>* slot;
        const char* key;
        void (AudioIssuesViewController::*action)(ui::Button&);
    };
    const Choice choices[] = {
        {&noProcessingButton, "AudioIssues.NoProcessing", &AudioIssuesViewController::noProcessingAction},
        {&noAudioButton, "AudioIssues.NoAudio", &AudioIssuesViewController::noAudioAction},
        {&audioArtifactsButton, "AudioIssues.AudioArtifacts", &AudioIssuesViewController::audioArtifactsAction},
        {&otherIssueButton, "AudioIssues.Other", &AudioIssuesViewController::otherIssueAction},
    };
    // The buttons land at 134, 94, 54 and 14, each 30 high with a gap of 10. A fifth row would
    // start at -26, outside the root view, so adding one means changing the sizes above too.
    double y = 134;
    for (const auto& choice : choices) {
        auto button = popoverButton({30, y, 200, 30}, ui::localized(choice.key));
        button->setTarget(weak);
        // The method pointer is copied into the closure because the table is gone once loadView
        // returns.
        button->setAction([weak, action = choice.action](ui::Control& sender) {
            if (auto self = weak.lock()) ((*self).*action)(static_cast<ui::Button&>(sender));
        });
        root->addSubview(button);
        *choice.slot = button;
        y -= 40;
    }
    setView(root);
}

// The reason goes to tracking, while the log gets the button's title, which is localized and so
// follows the user's language. Without a tracking service the event is skipped and the rest still
// happens. closeHandler comes last because logging still reads this controller's timestamp.
void AudioIssuesViewController::report(const std::string& reason, ui::Button& sender) {
    auto hub = tracking ? tracking : TrackingService::shared();
    if (hub) hub->track("AudioProblem", EventParameters{{"reason", reason}});
    logAudioIssue(sender.title());
    if (closeHandler) closeHandler();
}

void AudioIssuesViewController::logAudioIssue(const std::string& issue) {
    std::string line = "💔 User has experienced an issue: " + issue;
    // Without a timestamp the line ends after the issue.
    if (timestamp) line += " around " + formatTimestamp(*timestamp);
    VLOG_ERROR(line + ".");
}

std::string AudioIssuesViewController::formatTimestamp(double secondsSinceEpoch) {
    return foundation::DateFormat::format(secondsSinceEpoch, "HH:mm:ss:SSSZZZ", foundation::DateFormat::Zone::Local);
}

void AudioIssuesViewController::applyPopoverBackground() { paintBacking(*this, Stylesheet::popoverBottomGradient()); }

// ---------------------------------------------------------------- profile actions

std::shared_ptr<ProfileActionsViewController> ProfileActionsViewController::instantiate() {
    auto& board = ui::Storyboard::named("Main");
    std::shared_ptr<ProfileActionsViewController> controller;
    if (board.hasController(kIdentifier)) controller = board.instantiate<ProfileActionsViewController>(kIdentifier);
    if (!controller) {
        controller = std::make_shared<ProfileActionsViewController>();
        controller->identifier = kIdentifier;
    }
    return controller;
}

void ProfileActionsViewController::loadView() {
    preferredContentSize = {200, 176};
    auto root = std::make_shared<ui::View>(ui::Rect{0, 0, 200, 176});
    root->layer().setBackgroundColor(Stylesheet::popoverBottomGradient());
    root->accessibilityLabel = ui::localized("RealtimeTuning.Accessibility.ProfileActions");
    std::weak_ptr<ProfileActionsViewController> weak =
        std::static_pointer_cast<ProfileActionsViewController>(shared_from_this());
    struct Choice {
        std::shared_ptr<FlatButton>* slot;
        const char* key;
        void (ProfileActionsViewController::*action)();
    };
    const Choice choices[] = {
        {&saveButton, "ProfileActions.Save", &ProfileActionsViewController::saveAction},
        {&saveAsButton, "ProfileActions.SaveAs", &ProfileActionsViewController::saveAsAction},
        {&renameButton, "ProfileActions.Rename", &ProfileActionsViewController::renameAction},
        {&deleteButton, "ProfileActions.Delete", &ProfileActionsViewController::deleteAction},
    };
    // The same spacing as in the audio-issue list, from 134 down to 14. The first button ends at
    // 164, which leaves 12 to the edge of the 176 high view.
    double y = 134;
    for (const auto& choice : choices) {
        auto button = popoverButton({20, y, 160, 30}, ui::localized(choice.key));
        button->setTarget(weak);
        button->setAction([weak, action = choice.action](ui::Control&) {
            if (auto self = weak.lock()) ((*self).*action)();
        });
        root->addSubview(button);
        *choice.slot = button;
        y -= 40;
    }
    setView(root);
}

// loadView does not call this, so the buttons follow allowedEdits only once it has run after
// loading, and it has to run again after each change. Before loading, the button pointers are null
// and are skipped.
void ProfileActionsViewController::updateButtonStates() {
    const std::pair<FlatButton*, unsigned> buttons[] = {{saveButton.get(), AllowedEdits::save},
                                                        {saveAsButton.get(), AllowedEdits::saveAs},
                                                        {renameButton.get(), AllowedEdits::rename},
                                                        {deleteButton.get(), AllowedEdits::remove}};
    for (auto [button, edit] : buttons) {
        if (!button) continue;
        // Each edit is a bit of the mask. With save and rename set, those two buttons are enabled
        // at full opacity and the other two are disabled at 0.3.
        const bool allowed = (allowedEdits & edit) != 0;
        button->setAlphaValue(allowed ? 1.0 : 0.3);
        button->setEnabled(allowed);
    }
}

void ProfileActionsViewController::applyPopoverBackground() {
    paintBacking(*this, Stylesheet::popoverBottomGradient());
}

// Tracks first, closes next and runs the handler last, so the action starts after the popover has
// been asked to close. The event carries no parameters.
void ProfileActionsViewController::run(const char* event, const std::function<void()>& handler) {
    auto hub = tracking ? tracking : TrackingService::shared();
    if (hub) hub->track(event, std::nullopt);
    // Closing may release this controller; keep the handler.
    auto keep = handler;
    // From here on only the local copy may be used, no members.
    if (closeHandler) closeHandler();
    if (keep) keep();
}

}  // namespace app
