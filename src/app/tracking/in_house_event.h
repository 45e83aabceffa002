#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace app {

// One event record as the in-house back end sends it. Two records are the same
// record exactly when their event ids are equal.
struct InHouseEvent {
    std::int64_t eventId = 0;
    std::string eventType;
    std::int64_t sessionId = 0;
    std::string deviceId;
    std::string appVersion;
    std::int64_t eventTime = 0;  // milliseconds since 1970 (UTC), fraction dropped
    std::optional<std::string> carrier;
    std::optional<std::string> deviceManufacturer;
    std::optional<std::string> deviceModel;
    std::optional<std::string> language;
    std::optional<double> locationLat;
    std::optional<double> locationLng;
    std::optional<std::string> osName;
    std::optional<std::string> osVersion;
    std::optional<std::string> userId;
    std::optional<std::string> propertiesJSON;  // the parameters as compact JSON

    bool operator==(const InHouseEvent& other) const { return eventId == other.eventId; }
};

}  // namespace app
