/*
 * Holds the one dialogs object of the process behind a mutex, and gives the base class its
 * windowless behaviour: log a warning or do nothing.
 */
#include "app/audio/audio_dialogs.h"

#include <mutex>

#include "foundation/logging.h"

namespace app {

namespace {
std::mutex sharedMutex;
std::shared_ptr<AudioDialogs>& sharedSlot() {
    static std::shared_ptr<AudioDialogs> slot = std::make_shared<AudioDialogs>();
    return slot;
}
}  // namespace

std::shared_ptr<AudioDialogs> AudioDialogs::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedSlot();
}

void AudioDialogs::setShared(std::shared_ptr<AudioDialogs> mediator) {
    std::lock_guard lock(sharedMutex);
    // A null argument puts a new windowless base in the slot, so callers of shared() need no null
    // check.
    sharedSlot() = mediator ? std::move(mediator) : std::make_shared<AudioDialogs>();
}

void AudioDialogs::showTooLoudVolumeAlert(const std::string&) {
    VLOG_WARNING("Loud volume alert cannot be shown: main window is nil!");
}

void AudioDialogs::showSwitchPrompt(const std::string&, std::function<void(bool)>) {
    VLOG_WARNING("Showing switch prompt.. Switch prompt cannot be shown: window is nil!");
}

void AudioDialogs::hideSwitchPromptIfNeeded() {}

}  // namespace app
