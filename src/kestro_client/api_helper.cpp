/*
 * Turns dates, floats and lists of optional values into the JSON and header text that requests
 * carry. The list helpers build a new container and leave their source untouched. A key listed
 * twice keeps its last surviving value, and an explicit JSON null counts as missing for headers
 * but not for parameters.
 */
#include "kestro_client/api_helper.h"

#include <cstdlib>

#include "foundation/date_format.h"
#include "foundation/text.h"
#include "kestro_client/json_encodable.h"

namespace kestro {

std::string encodeDate(Date date) {
    // The foundation formatter always writes Gregorian UTC fields with ASCII digits.
    return foundation::DateFormat::format(date, "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", foundation::DateFormat::Zone::Utc);
}

nlohmann::json encodeToJSON(float value) {
    // Going through the shortest decimal text keeps the number short in JSON: 0.1f is sent as 0.1,
    // where plain widening to double would give 0.10000000149011612.
    const std::string text = foundation::text::shortestFloat(value);
    return std::strtod(text.c_str(), nullptr);
}

std::optional<nlohmann::json> APIHelper::dropNilValues(const OptionalValues& source) {
    nlohmann::json result = nlohmann::json::object();
    for (const auto& [key, value] : source) {
        if (value) result[key] = *value;
    }
    if (result.empty()) return std::nullopt;
    return result;
}

nlohmann::json APIHelper::stringifyBooleans(const std::optional<nlohmann::json>& source) {
    nlohmann::json result = nlohmann::json::object();
    if (!source || !source->is_object()) return result;
    for (const auto& [key, value] : source->items()) {
        // Only the top level is converted; a Boolean inside a nested object or array stays a
        // Boolean.
        if (value.is_boolean()) {
            result[key] = value.get<bool>() ? "true" : "false";
        } else {
            result[key] = value;
        }
    }
    return result;
}

std::map<std::string, std::string> APIHelper::dropNilHeaders(const OptionalValues& source) {
    std::map<std::string, std::string> result;
    for (const auto& [key, value] : source) {
        if (!value || value->is_null()) continue;
        if (value->is_string()) {
            result[key] = value->get<std::string>();
        } else if (value->is_number_float()) {
            result[key] = foundation::text::shortestDouble(value->get<double>());
        } else {
            // Integers and Booleans come out as their JSON text, arrays and objects as compact
            // JSON.
            result[key] = value->dump();
        }
    }
    return result;
}

}  // namespace kestro
