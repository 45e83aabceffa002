#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestro {

// Dictionary of possibly absent values, in the order the caller wrote them.
using OptionalValues = std::vector<std::pair<std::string, std::optional<nlohmann::json>>>;

class APIHelper {
public:
    APIHelper() = delete;

    // The entries that hold a value, as a JSON object; none when nothing is left.
    static std::optional<nlohmann::json> dropNilValues(const OptionalValues& source);
    // Boolean values become "true" / "false"; numbers (1 and 0 included) stay. None or
    // a non-object gives an empty object.
    static nlohmann::json stringifyBooleans(const std::optional<nlohmann::json>& source);
    // Header values as text (strings as they are, numbers in decimal); absent ones dropped.
    static std::map<std::string, std::string> dropNilHeaders(const OptionalValues& source);
};

}  // namespace kestro
