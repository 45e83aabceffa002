#include "app/tracking/in_house_tracking_data_source.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <string>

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

// The next id of each defaults file, under the lock above. The stored counter may lag
// behind it when a save failed (a full disk); the ids handed out never do.
std::map<std::string, std::int64_t>& nextEventIds() {
    static std::map<std::string, std::int64_t> ids;
    return ids;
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
    foundation::UserDefaults& store = defaults_ ? *defaults_ : foundation::UserDefaults::standard();
    UserDefault<std::int64_t> counter(kEventIdKey, 0, &store);
    std::int64_t& next = nextEventIds()[store.path()];
    const std::int64_t id = std::max(counter.value(), next);
    next = id + 1;
    if (!counter.setValue(next))
        VLOG_ERROR("Couldn't store the next event id; it stays at " + std::to_string(next) + " in memory");
    return id;
}

}  // namespace app
