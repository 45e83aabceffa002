/*
 * Keeps one process-wide mediator behind a mutex; its prompts here only log that there is no
 * window. shared() returns an owning copy, so a caller's mediator outlives a later setShared().
 */
#include "app/audio/transitions_mediator.h"

#include <mutex>

#include "foundation/logging.h"

namespace app {

namespace {
std::mutex sharedMutex;
std::shared_ptr<TransitionsMediator>& sharedSlot() {
    static std::shared_ptr<TransitionsMediator> slot = std::make_shared<TransitionsMediator>();
    return slot;
}
}  // namespace

std::shared_ptr<TransitionsMediator> TransitionsMediator::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedSlot();
}

void TransitionsMediator::setShared(std::shared_ptr<TransitionsMediator> mediator) {
    std::lock_guard lock(sharedMutex);
    // Null puts a fresh default in the slot, so shared() never returns null.
    sharedSlot() = mediator ? std::move(mediator) : std::make_shared<TransitionsMediator>();
}

void TransitionsMediator::showTooLoudVolumeAlert(const std::string&) {
    VLOG_WARNING("Loud volume alert cannot be shown: main window is nil!");
}

// The callback is dropped uncalled: the caller gets no answer.
void TransitionsMediator::showSwitchPrompt(const std::string&, std::function<void(bool)>) {
    VLOG_WARNING("Showing switch prompt.. Switch prompt cannot be shown: window is nil!");
}

void TransitionsMediator::hideSwitchPromptIfNeeded() {}

}  // namespace app
