#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/profiles/cached_dsp_parameter.h"

namespace app {

// One stored hearing profile. Plain data; every property is empty on a new object and
// `parameters` is an ordered list of the set's own parameter objects.
class CachedDspParametersSet {
public:
    using Date = std::chrono::system_clock::time_point;

    static constexpr const char* primaryKey() { return "id"; }

    std::optional<std::string> id;
    std::optional<std::string> stableId;
    std::optional<std::string> name;              // meta "meta_name"
    std::optional<std::string> type;              // meta "meta_type"
    std::optional<Date> timestamp;                // meta "meta_timestamp"; sort key of the profile list
    std::optional<std::string> hearingProfileId;  // meta "meta_hearing_profile_id"
    std::optional<std::string> optimizationAlgorithmId;
    std::optional<std::string> processingAlgorithmId;
    std::optional<bool> isDefault;                // meta "meta_is_default"
    std::vector<std::shared_ptr<CachedDspParameter>> parameters;
};

}  // namespace app
