#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/decoders.h"
#include "kestro_client/json_encodable.h"
#include "kestro_client/models/hearing_profile_client_info.h"

namespace kestro {

// A hearing profile kept by the backend, the one a DSP parameter set's
// hearingProfileId names. Every property is optional and none after construction.
class HearingProfile : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "HearingProfile";

    HearingProfile() = default;

    std::optional<std::string> id;                    // "id"
    std::optional<std::string> userId;                // "user_id"
    std::optional<std::string> type;                  // "type"
    std::optional<std::string> name;                  // "name"
    std::optional<Date> timestamp;                    // "timestamp"
    std::shared_ptr<HearingProfileClientInfo> clientInfo;  // "client_info"; null when absent

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
