#include "app/audio/device_listener.h"

#include "audio_hal/audio_notifications.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace app {

DeviceListener::DeviceListener() { VLOG_INFO("Initialization"); }

DeviceListener::~DeviceListener() {
    VLOG_INFO("Deinitialization");
    stopAllObservers();
}

DeviceListener::Subscription DeviceListener::subscribe(const std::string& name,
                                                       std::function<void(const foundation::Notification&)> handler) {
    auto token = std::make_shared<foundation::ObserverToken>(foundation::NotificationCenter::defaultCenter().addObserver(
        name, nullptr, &foundation::mainQueue(), std::move(handler)));
    auto subscription = std::make_shared<foundation::Disposable>([token] { token->reset(); });
    disposeBag_.insert(foundation::Disposable([subscription] { subscription->dispose(); }));
    observers_.push_back(subscription);
    return subscription;
}

DeviceListener::Subscription DeviceListener::addObserver(const std::string& name, const CoreAudioDevice& device,
                                                         std::function<void(const CoreAudioDevice&)> handler) {
    // Both UIDs are read at delivery: a device that vanished with the whole server still
    // matches its own subscription (two unreadable UIDs are equal).
    return subscribe(name, [observed = device, handler = std::move(handler)](const foundation::Notification& n) {
        auto* sender = n.info<hal::AudioDevice>(hal::kDeviceKey);
        if (!sender) return;
        CoreAudioDevice device(*sender);
        if (device.uid() != observed.uid()) return;
        handler(device);
    });
}

DeviceListener::Subscription DeviceListener::addObserver(const std::string& name,
                                                         std::function<void(const foundation::Notification&)> handler) {
    return subscribe(name, std::move(handler));
}

void DeviceListener::stopAllObservers() {
    VLOG_INFO("Stopping all registered observers");
    for (auto& s : observers_) s->dispose();
    observers_.clear();
}

}  // namespace app
