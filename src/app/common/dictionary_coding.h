#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/value.h"

namespace app {

// Coding key made from a string (no integer) or from an integer (its decimal text).
struct ContainerCodingKeys {
    std::string stringValue;
    std::optional<int> intValue;

    explicit ContainerCodingKeys(std::string string) : stringValue(std::move(string)) {}
    explicit ContainerCodingKeys(int integer) : stringValue(std::to_string(integer)), intValue(integer) {}
    std::string description() const;
};

// Coding key made from a string only.
struct DynamicKey {
    std::string stringValue;

    explicit DynamicKey(std::string string) : stringValue(std::move(string)) {}
    static std::optional<DynamicKey> fromInt(int) { return std::nullopt; }
    std::optional<int> intValue() const { return std::nullopt; }
};

// A container's own fault (not an object, missing key, failing encoder).
struct CodingError {
    std::string description;
};

template <class T>
struct CodingResult {
    std::optional<T> value;
    std::optional<CodingError> error;  // set exactly when value is empty

    CodingResult(T v) : value(std::move(v)) {}
    CodingResult(CodingError e) : error(std::move(e)) {}
    explicit operator bool() const { return value.has_value(); }
};

using AnyDictionary = foundation::Value::Dictionary;
using AnyArray = foundation::Value::Array;

// Writes the string, integer and Boolean entries into the object `container`; any other
// value prints "Type <name> not supported" on standard output and is skipped.
std::optional<CodingError> encodeDictionary(nlohmann::json& container, const AnyDictionary& dictionary);

// Free-form JSON object to a dictionary: per key the first of Bool, string, integer,
// double, object, array that fits. A null value leaves the key out.
CodingResult<AnyDictionary> decodeDictionary(const nlohmann::json& container);
CodingResult<AnyDictionary> decodeDictionary(const nlohmann::json& container, std::string_view key);
CodingResult<AnyArray> decodeArray(const nlohmann::json& container, std::string_view key);
// None when the container lacks the key; otherwise as above.
CodingResult<std::optional<AnyDictionary>> decodeDictionaryIfPresent(const nlohmann::json& container,
                                                                     std::string_view key);
CodingResult<std::optional<AnyArray>> decodeArrayIfPresent(const nlohmann::json& container, std::string_view key);
// Elements: Bool, double (integers come back as doubles), string, object, array; a null
// element is kept as a null value.
CodingResult<AnyArray> decodeArray(const nlohmann::json& array);

}  // namespace app
