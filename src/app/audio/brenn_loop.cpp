#include "app/audio/brenn_loop.h"

#include <mutex>

#include "app/audio/core_audio_device.h"
#include "foundation/dispatch.h"
#include "foundation/logging.h"

namespace app {

std::atomic<bool> BrennLoop::driverAvailable_{true};

namespace {
std::mutex pollMutex;
std::shared_ptr<foundation::SerialQueue> pollingQueue;
std::int64_t pollSteps = 0;

const hal::PropertyAddress kShown{hal::selector::driverShown, hal::scope::global, hal::kElementMain};
const hal::PropertyAddress kClientLatency{hal::selector::driverClientLatency, hal::scope::global, hal::kElementMain};

// Timed on the main clock, run on the polling queue; a queue replaced meanwhile is skipped.
void schedulePoll(const std::shared_ptr<foundation::SerialQueue>& queue, std::function<void()> step) {
    std::weak_ptr<foundation::SerialQueue> weak = queue;
    foundation::mainQueue().after(0.5, [weak, step = std::move(step)] {
        auto q = weak.lock();
        if (!q) return;
        {
            std::lock_guard lock(pollMutex);
            if (pollingQueue != q) return;
        }
        q->async(step);
    });
}
}  // namespace

bool BrennLoop::isShown() {
    auto device = CoreAudioDevice::lookup(deviceUID);
    if (!device) return false;
    hal::PropertyValue value{false};
    if (device->getProperty(kShown, value) == hal::status::noError)
        if (auto* shown = std::get_if<bool>(&value)) return *shown;
    std::uint32_t canBeDefault = 0;
    auto result = device->getUInt32Property({hal::selector::canBeDefaultDevice, hal::scope::output, hal::kElementMain},
                                            canBeDefault);
    return result.success && canBeDefault == 1;
}

void BrennLoop::setShown(bool shown) {
    auto device = CoreAudioDevice::lookup(deviceUID);
    if (!device) return;
    device->setPropertyData(kShown, hal::PropertyValue{shown});
}

void BrennLoop::setOutputLatency(std::int32_t frames) {
    auto device = CoreAudioDevice::lookup(deviceUID);
    if (!device) return;
    device->setPropertyData(kClientLatency, hal::PropertyValue{frames});
}

void BrennLoop::show(std::function<void()> completion) {
    VLOG_INFO("Showing BrennLoop device..");
    if (isShown()) {
        VLOG_INFO("Showing BrennLoop device.. Skipped: already shown");
        if (completion) completion();
        return;
    }
    setShown(true);
    // A sound server loads the sink before it answers the write: no need to look again later.
    if (auto device = CoreAudioDevice::lookup(deviceUID); device && device->isAlive() && !device->isHidden()) {
        VLOG_INFO("Showing BrennLoop device.. Shown");
        if (completion) completion();
        return;
    }
    auto queue = std::make_shared<foundation::SerialQueue>("check-driver-shown",
                                                           foundation::QualityOfService::UserInteractive);
    std::shared_ptr<foundation::SerialQueue> previous;
    {
        std::lock_guard lock(pollMutex);
        pollSteps = 0;
        previous = std::move(pollingQueue);
        pollingQueue = queue;
    }
    // A queue cannot be joined from its own thread; the main queue lets the old one go.
    if (previous) foundation::mainQueue().async([previous] {});
    schedulePoll(queue, [completion] { handleDriverNotFound(completion); });
}

void BrennLoop::handleDriverNotFound(std::function<void()> completion) {
    std::int64_t count;
    {
        std::lock_guard lock(pollMutex);
        count = ++pollSteps;
    }
    if (auto device = CoreAudioDevice::lookup(deviceUID)) {
        // A driver that loaded after 'shwn' was written never saw it: ask again.
        if (!isShown()) setShown(true);
        std::shared_ptr<foundation::SerialQueue> done;
        {
            std::lock_guard lock(pollMutex);
            done = std::move(pollingQueue);
        }
        foundation::mainQueue().async([done = std::move(done), completion] {
            if (completion) completion();
        });
        return;
    }
    if (count >= 6) {
        VLOG_ERROR("BrennLoop has not been found!");
        driverAvailable_.store(false);
        return;
    }
    std::shared_ptr<foundation::SerialQueue> queue;
    {
        std::lock_guard lock(pollMutex);
        queue = pollingQueue;
    }
    if (queue) schedulePoll(queue, [completion] { handleDriverNotFound(completion); });
}

std::int64_t BrennLoop::pollCount() {
    std::lock_guard lock(pollMutex);
    return pollSteps;
}

bool BrennLoop::isPolling() {
    std::lock_guard lock(pollMutex);
    return pollingQueue != nullptr;
}

void BrennLoop::waitForPollStepForTesting() {
    std::shared_ptr<foundation::SerialQueue> queue;
    {
        std::lock_guard lock(pollMutex);
        queue = pollingQueue;
    }
    // A step that finishes the polling hands the queue to the main queue; the copy
    // held here keeps it alive until the step has returned.
    if (queue && !queue->isCurrent()) queue->sync([] {});
}

void BrennLoop::resetForTesting() {
    std::shared_ptr<foundation::SerialQueue> queue;
    {
        std::lock_guard lock(pollMutex);
        queue = std::move(pollingQueue);
        pollSteps = 0;
    }
    driverAvailable_.store(true);
}

}  // namespace app
