#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// One usage event as the backend's event collector receives it. Every property is
// optional and none after construction.
class AppEvent : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "AppEvent";

    AppEvent() = default;

    std::optional<std::string> appVersion;          // "app_version"
    std::optional<std::string> carrier;             // "carrier"
    std::optional<std::string> deviceId;            // "device_id"
    std::optional<std::string> deviceManufacturer;  // "device_manufacturer"
    std::optional<std::string> deviceModel;         // "device_model"
    std::optional<std::int64_t> eventId;            // "event_id"
    std::optional<nlohmann::json> eventProperties;  // "event_properties": written as held
    std::optional<std::int64_t> eventTime;          // "event_time": milliseconds since 1970
    std::optional<std::string> eventType;           // "event_type"
    std::optional<std::string> language;            // "language"
    std::optional<double> locationLat;              // "location_lat"
    std::optional<double> locationLng;              // "location_lng"
    std::optional<std::string> osName;              // "os_name"
    std::optional<std::string> osVersion;           // "os_version"
    std::optional<std::int64_t> sessionId;          // "session_id"
    std::optional<std::string> userId;              // "user_id"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
