#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/audio/core_audio_device.h"
#include "foundation/notification_center.h"
#include "foundation/reactive.h"

namespace app {

// Every subscription of the engine to the device layer's notifications goes through
// here: delivered on the main thread, optionally for one device only.
class DeviceListener {
public:
    using Subscription = std::shared_ptr<foundation::Disposable>;

    DeviceListener();
    ~DeviceListener();
    DeviceListener(const DeviceListener&) = delete;
    DeviceListener& operator=(const DeviceListener&) = delete;

    // Only notifications carrying a device whose UID equals `device`'s (two unreadable
    // UIDs are equal); the handler gets the notification's device.
    Subscription addObserver(const std::string& name, const CoreAudioDevice& device,
                             std::function<void(const CoreAudioDevice&)> handler);
    Subscription addObserver(const std::string& name, std::function<void(const foundation::Notification&)> handler);
    void stopAllObservers();
    std::size_t observerCount() const { return observers_.size(); }

private:
    Subscription subscribe(const std::string& name, std::function<void(const foundation::Notification&)> handler);
    foundation::DisposeBag disposeBag_;
    std::vector<Subscription> observers_;
};

}  // namespace app
