#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kestro {

// A DSP parameter set as the backend keeps it. Every property is optional and empty
// after construction. Shared by reference (std::shared_ptr) between the app and the
// client library.
class DspParameters {
public:
    using Date = std::chrono::system_clock::time_point;

    DspParameters() = default;
    virtual ~DspParameters() = default;

    std::optional<std::string> id;                       // "id"
    std::optional<std::string> stableId;                 // "stable_id"
    std::optional<std::string> userId;                   // "user_id"
    std::optional<std::string> hearingProfileId;         // "hearing_profile_id"
    std::optional<std::string> type;                     // "type"
    std::optional<std::string> optimizationAlgorithmId;  // "optimization_algorithm_id"
    std::optional<std::string> processingAlgorithmId;    // "processing_algorithm_id": "fb_comp" or "fb_comp_stereo"
    std::optional<std::string> name;                     // "name"
    std::optional<bool> isDefault;                       // "is_default"
    std::optional<Date> timestamp;                       // "timestamp"
};

}  // namespace kestro
