#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace foundation {
class SerialQueue;
}

namespace app {

// The app's control of the loopback driver: publishing its device and handing it the
// listening device's latency. Static only.
class BrennLoop {
public:
    static inline const std::string deviceUID = "LoopbackDevice";

    static bool isShown();
    static void setShown(bool shown);
    static void setOutputLatency(std::int32_t frames);
    // Makes sure the device is shown and exists, then calls `completion` once on the
    // main queue (at once when already shown, or when the server had it listed by the
    // time it answered the write); never when the device does not appear.
    static void show(std::function<void()> completion);

    static bool isDriverAvailable() { return driverAvailable_.load(); }
    static std::int64_t pollCount();
    static bool isPolling();
    static void resetForTesting();
    // Returns once the polling queue has run every step handed to it so far, so a
    // test on the virtual clock can step the checks one by one without sleeping.
    static void waitForPollStepForTesting();

private:
    static void handleDriverNotFound(std::function<void()> completion);
    static std::atomic<bool> driverAvailable_;
};

}  // namespace app
