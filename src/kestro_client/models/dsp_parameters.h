#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/api_helper.h"
#include "kestro_client/json_encodable.h"

namespace kestro {

// A DSP parameter set as the backend keeps it. Every property is optional and empty
// after construction. Shared by reference (std::shared_ptr) between the app and the
// client library.
class DspParameters : public JSONEncodable {
public:
    using Date = std::chrono::system_clock::time_point;
    static constexpr const char* kTypeName = "DspParameters";

    DspParameters() = default;
    ~DspParameters() override = default;

    std::optional<std::string> id;                       // "id"
    std::optional<std::string> stableId;                 // "stable_id"
    std::optional<std::string> userId;                   // "user_id"
    std::optional<std::string> hearingProfileId;         // "hearing_profile_id"
    std::optional<std::string> type;                     // "type"
    std::optional<std::string> optimizationAlgorithmId;  // "optimization_algorithm_id"
    std::optional<std::string> processingAlgorithmId;    // "processing_algorithm_id": "fb_comp" or "fb_comp_stereo"
    std::optional<std::string> name;                     // "name"
    std::optional<bool> isDefault;                       // "is_default": a boolean or 1 / 0 when decoding
    std::optional<Date> timestamp;                       // "timestamp"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;

    // The ten members of this class in key order, for subclasses that add their own.
    OptionalValues encodedMembers() const;
    // Fills the ten properties from a JSON object; a decoding error propagates.
    void decodeMembers(const nlohmann::json& object);
};

}  // namespace kestro
