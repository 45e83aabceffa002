#pragma once

#include <optional>
#include <string>

namespace app {

// One stored parameter value of a cached profile. Plain data; the cache owns how it
// is persisted. Stored objects are told apart by identity, not by value.
class CachedDspParameter {
public:
    static constexpr const char* primaryKey() { return "id"; }

    std::optional<std::string> id;   // owning set's id, "_", key string
    std::optional<std::string> key;  // the key string
    std::optional<double> value;
};

}  // namespace app
