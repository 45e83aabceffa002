#pragma once

#include <functional>
#include <memory>
#include <string>

namespace app {

// The dialogs the audio engine asks the window coordinator for. Until the coordinator
// exists this base has no window: it logs and shows nothing, as the coordinator does
// without its windows.
class AudioDialogs {
public:
    virtual ~AudioDialogs() = default;

    static std::shared_ptr<AudioDialogs> shared();
    static void setShared(std::shared_ptr<AudioDialogs> mediator);

    virtual void showTooLoudVolumeAlert(const std::string& deviceName);
    // The completion runs once on the main thread: true only for "Yes".
    virtual void showSwitchPrompt(const std::string& deviceName, std::function<void(bool)> completion);
    virtual void hideSwitchPromptIfNeeded();
};

}  // namespace app
