/*
 * Copies between JSON and the application's own value type, one entry at a time. Decoding recurses
 * through nested objects and arrays, while encoding writes flat entries only and leaves out what
 * it cannot store. The keyed forms find and check an entry, then hand it to the unkeyed ones; the
 * optional forms first separate an absent key from a faulty one. Whole numbers stay integers in
 * dictionaries but become doubles in arrays.
 */
#include "app/common/dictionary_coding.h"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>

namespace app {

namespace {

using foundation::Value;

std::string_view typeName(const Value& v) {
    switch (v.type()) {
        case Value::Type::Null: return "Null";
        case Value::Type::Bool: return "Bool";
        case Value::Type::Integer: return "Int";
        case Value::Type::Double: return "Double";
        case Value::Type::String: return "String";
        case Value::Type::Data: return "Data";
        case Value::Type::Array: return "Array";
        case Value::Type::Dictionary: return "Dictionary";
    }
    return "Unknown";
}

// Gives a value only for whole numbers that fit a signed 64-bit integer; the caller tries double
// next, so 2.5 and 9223372036854775808 still decode.
std::optional<std::int64_t> asInteger(const nlohmann::json& j) {
    // The unsigned test comes first because the library also counts unsigned numbers as integers,
    // and reading a large one as signed would change its value.
    if (j.is_number_unsigned()) {
        auto u = j.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    if (j.is_number_float()) {
        // 2.0 reads as the integer 2, as the platform's decoder does.
        double d = j.get<double>();
        // The upper bound is 2^63 itself and is excluded, as the largest int64 is one less; -2^63
        // fits and is included.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

}  // namespace

std::string ContainerCodingKeys::description() const {
    return "ContainerCodingKeys(stringValue: \"" + stringValue + "\", intValue: " +
           (intValue ? std::to_string(*intValue) : std::string("nil")) + ")";
}

std::optional<CodingError> encodeDictionary(nlohmann::json& container, const AnyDictionary& dictionary) {
    // A null JSON value becomes an object, so callers may pass a default-constructed one; in an
    // existing object the same keys are overwritten and others stay.
    if (container.is_null()) container = nlohmann::json::object();
    if (!container.is_object()) return CodingError{"The container is not a keyed container"};
    for (const auto& [key, value] : dictionary) {
        const DynamicKey codingKey(key);
        if (auto s = value.stringValue()) container[codingKey.stringValue] = *s;
        else if (auto i = value.integerValue()) container[codingKey.stringValue] = *i;
        else if (auto b = value.boolValue()) container[codingKey.stringValue] = *b;
        else std::cout << "Type " << typeName(value) << " not supported" << std::endl;
    }
    return std::nullopt;
}

CodingResult<AnyDictionary> decodeDictionary(const nlohmann::json& container) {
    if (!container.is_object()) return CodingError{"Expected to decode a dictionary but found " + std::string(container.type_name())};
    AnyDictionary out;
    for (const auto& [rawKey, element] : container.items()) {
        const ContainerCodingKeys key(rawKey);
        if (element.is_boolean()) {
            out[key.stringValue] = element.get<bool>();
        } else if (element.is_string()) {
            out[key.stringValue] = element.get<std::string>();
        } else if (auto i = asInteger(element)) {
            // Whole numbers are taken before doubles, so 3 and 3.0 both become the integer 3,
            // while 3.5 falls to the next branch.
            out[key.stringValue] = *i;
        } else if (element.is_number()) {
            out[key.stringValue] = element.get<double>();
        } else if (element.is_object()) {
            // The element was just seen to be an object, so the nested result has a value.
            auto nested = decodeDictionary(element);
            if (nested) out[key.stringValue] = std::move(*nested.value);
        } else if (element.is_array()) {
            auto nested = decodeArray(element);
            if (nested) out[key.stringValue] = std::move(*nested.value);
        }
        // null: no value to keep, so the key stays absent.
    }
    return out;
}

CodingResult<AnyDictionary> decodeDictionary(const nlohmann::json& container, std::string_view key) {
    if (!container.is_object()) return CodingError{"Expected a keyed container"};
    auto it = container.find(key);
    if (it == container.end()) return CodingError{"No value for key " + quoted(key)};
    if (!it->is_object()) return CodingError{"Expected a dictionary for key " + quoted(key) + " but found " + it->type_name()};
    return decodeDictionary(*it);
}

CodingResult<AnyArray> decodeArray(const nlohmann::json& container, std::string_view key) {
    if (!container.is_object()) return CodingError{"Expected a keyed container"};
    auto it = container.find(key);
    if (it == container.end()) return CodingError{"No value for key " + quoted(key)};
    if (!it->is_array()) return CodingError{"Expected an array for key " + quoted(key) + " but found " + it->type_name()};
    return decodeArray(*it);
}

CodingResult<std::optional<AnyDictionary>> decodeDictionaryIfPresent(const nlohmann::json& container,
                                                                     std::string_view key) {
    // Absence is judged only for an object: contains is false for anything else, so without the
    // first test a wrong container would look like a missing key. A key holding null is present
    // and therefore yields the type error.
    if (container.is_object() && !container.contains(key)) return std::optional<AnyDictionary>();
    auto result = decodeDictionary(container, key);
    if (!result) return *result.error;
    return std::optional<AnyDictionary>(std::move(*result.value));
}

CodingResult<std::optional<AnyArray>> decodeArrayIfPresent(const nlohmann::json& container, std::string_view key) {
    if (container.is_object() && !container.contains(key)) return std::optional<AnyArray>();
    auto result = decodeArray(container, key);
    if (!result) return *result.error;
    return std::optional<AnyArray>(std::move(*result.value));
}

CodingResult<AnyArray> decodeArray(const nlohmann::json& array) {
    if (!array.is_array()) return CodingError{"Expected to decode an array but found " + std::string(array.type_name())};
    // Each branch below appends exactly one element, so positions in the result match those in the
    // JSON.
    AnyArray out;
    out.reserve(array.size());
    for (const auto& element : array) {
        if (element.is_boolean()) {
            out.emplace_back(element.get<bool>());
        } else if (element.is_number()) {
            // Large integers can lose their last digits here: 9007199254740993 comes back as
            // 9007199254740992. [1] holds the double 1.0, while [{"n":1}] holds the integer 1,
            // since the object goes through the dictionary decoder.
            out.emplace_back(element.get<double>());
        } else if (element.is_string()) {
            out.emplace_back(element.get<std::string>());
        } else if (element.is_object()) {
            auto nested = decodeDictionary(element);
            out.emplace_back(nested ? Value(std::move(*nested.value)) : Value());
        } else if (element.is_array()) {
            auto nested = decodeArray(element);
            out.emplace_back(nested ? Value(std::move(*nested.value)) : Value());
        } else {
            out.emplace_back();  // null keeps its place, as a null value
        }
    }
    return out;
}

}  // namespace app
