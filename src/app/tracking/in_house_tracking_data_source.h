#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/tracking/device_facts.h"

namespace foundation {
class UserDefaults;
}

namespace app {

// The facts, session id and event numbers of the in-house back end's records.
class InHouseTrackingDataSource {
public:
    virtual ~InHouseTrackingDataSource() = default;
    virtual std::string deviceId() const = 0;
    virtual std::string appVersion() const = 0;
    virtual std::optional<std::string> deviceManufacturer() const = 0;
    virtual std::optional<std::string> deviceModel() const = 0;
    virtual std::optional<std::string> osName() const = 0;
    virtual std::optional<std::string> osVersion() const = 0;
    virtual std::optional<std::string> language() const = 0;
    virtual std::optional<std::string> carrier() const = 0;
    virtual std::int64_t sessionId() const = 0;
    // The counter's value before the call; the counter is then one higher.
    virtual std::int64_t nextEventId() = 0;
};

// Session id: the creation time in whole milliseconds since 1970. The event counter
// lives in the user defaults under "InHouseTracking_EventId" (0 when absent), is shared
// by every data source of the process under one lock and survives restarts. The
// process also keeps the next id of each defaults file in memory: when the counter
// cannot be saved (a full disk) ids still go on, and the next save that works
// stores where they got to.
class InHouseTrackingDataSourceImpl : public InHouseTrackingDataSource {
public:
    static constexpr const char* kEventIdKey = "InHouseTracking_EventId";

    // `defaults` none: the standard user defaults.
    explicit InHouseTrackingDataSourceImpl(foundation::UserDefaults* defaults = nullptr,
                                           DeviceFacts facts = DeviceFacts::current());

    std::string deviceId() const override { return facts_.deviceId; }
    std::string appVersion() const override;
    std::optional<std::string> deviceManufacturer() const override { return facts_.manufacturer; }
    std::optional<std::string> deviceModel() const override { return facts_.model; }
    std::optional<std::string> osName() const override { return facts_.osName; }
    std::optional<std::string> osVersion() const override { return facts_.osVersion; }
    std::optional<std::string> language() const override { return facts_.language; }
    std::optional<std::string> carrier() const override { return std::nullopt; }
    std::int64_t sessionId() const override { return sessionId_; }
    std::int64_t nextEventId() override;

private:
    foundation::UserDefaults* defaults_;
    DeviceFacts facts_;
    std::int64_t sessionId_;
};

// Milliseconds since 1970 on the wall clock, fraction dropped.
std::int64_t currentTimeMilliseconds();

}  // namespace app
