#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestro_client/decoders.h"

namespace kestro {

// A model sent to the backend: it writes itself as a JSON object with snake_case keys,
// leaving out every property that is none.
class JSONEncodable {
public:
    virtual ~JSONEncodable() = default;
    virtual nlohmann::json encodeToJSON() const = 0;
};

// Dates sent to the backend: "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC, Gregorian years.
std::string encodeDate(Date date);

// encodeToJSON for the value types that requests use.
inline nlohmann::json encodeToJSON(const std::string& value) { return value; }
inline nlohmann::json encodeToJSON(const char* value) { return std::string(value); }
inline nlohmann::json encodeToJSON(bool value) { return value; }
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
nlohmann::json encodeToJSON(I value) { return value; }
inline nlohmann::json encodeToJSON(double value) { return value; }
// Written with the float's own shortest digits (0.1f as 0.1, not 0.10000000149).
nlohmann::json encodeToJSON(float value);
inline nlohmann::json encodeToJSON(Date value) { return encodeDate(value); }
inline nlohmann::json encodeToJSON(const NumberObject& value) { return value.value; }
// A value already in JSON form is written unchanged.
inline nlohmann::json encodeToJSON(const nlohmann::json& value) { return value; }
inline nlohmann::json encodeToJSON(const JSONEncodable& value) { return value.encodeToJSON(); }
template <class M>
    requires std::is_base_of_v<JSONEncodable, M>
nlohmann::json encodeToJSON(const std::shared_ptr<M>& value) {
    return value ? value->encodeToJSON() : nlohmann::json();
}
template <class T>
nlohmann::json encodeToJSON(const std::vector<T>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& value : values) array.push_back(encodeToJSON(value));
    return array;
}
template <class T>
nlohmann::json encodeToJSON(const std::map<std::string, T>& values) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values) object[key] = encodeToJSON(value);
    return object;
}
// An optional property: none stays none (and is then left out by dropNilValues).
template <class T>
std::optional<nlohmann::json> encodeToJSON(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return encodeToJSON(*value);
}

}  // namespace kestro
