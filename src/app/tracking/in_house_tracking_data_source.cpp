#include "app/tracking/in_house_tracking_data_source.h"

#include <chrono>
#include <mutex>

#include "app/common/app_info.h"
#include "app/common/user_default.h"
#include "foundation/logging.h"

namespace app {

namespace {
// One lock for the whole process: a data source made by a new session must not hand
// out an id that an older one is handing out at the same moment.
std::mutex& eventCounterMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

std::int64_t currentTimeMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

InHouseTrackingDataSourceImpl::InHouseTrackingDataSourceImpl(foundation::UserDefaults* defaults, DeviceFacts facts)
    : defaults_(defaults), facts_(std::move(facts)), sessionId_(currentTimeMilliseconds()) {}

std::string InHouseTrackingDataSourceImpl::appVersion() const { return app::appVersion(); }

std::int64_t InHouseTrackingDataSourceImpl::nextEventId() {
    std::lock_guard lock(eventCounterMutex());
    UserDefault<std::int64_t> counter(kEventIdKey, 0, defaults_);
    const std::int64_t id = counter.value();
    if (!counter.setValue(id + 1)) VLOG_ERROR("Couldn't store the next event id");
    return id;
}

}  // namespace app
