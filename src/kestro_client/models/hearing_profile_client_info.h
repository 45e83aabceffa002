#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// The client that made a hearing profile.
// Every property is optional and none after construction.
class HearingProfileClientInfo : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "HearingProfileClientInfo";

    HearingProfileClientInfo() = default;

    std::optional<std::string> version;    // "version"
    std::optional<std::string> userAgent;  // "user_agent"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
