#pragma once

#include <algorithm>
#include <any>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestro_client/error.h"

namespace kestro {

using Date = std::chrono::system_clock::time_point;
// The word-sized integer: decodes only from numbers with an exact integral value.
// std::int64_t (long here) is the fixed-width kind, which drops fractions.
using Int = long long;

// A number or boolean as the backend sent it.
struct NumberObject {
    nlohmann::json value;
    bool boolValue() const { return value.is_boolean() ? value.get<bool>() : value.get<double>() != 0; }
    double doubleValue() const { return value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>(); }
    bool operator==(const NumberObject&) const = default;
};

// A decoding failure: an error of the client's domain with code 500.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const std::string& description)
        : std::runtime_error(description), error_(makeKestroError(500, description)) {}
    const Error& error() const { return error_; }

private:
    Error error_;
};

// Registry name of a type. A model class M provides `static constexpr const char*
// kTypeName` and is decoded as std::shared_ptr<M>.
template <class T, class = void>
struct TypeName;
template <> struct TypeName<std::string> { static std::string name() { return "String"; } };
template <> struct TypeName<Int> { static std::string name() { return "Int"; } };
template <> struct TypeName<std::int32_t> { static std::string name() { return "Int32"; } };
template <> struct TypeName<std::int64_t> { static std::string name() { return "Int64"; } };
template <> struct TypeName<double> { static std::string name() { return "Double"; } };
template <> struct TypeName<bool> { static std::string name() { return "Bool"; } };
template <> struct TypeName<NumberObject> { static std::string name() { return "NSNumber"; } };
template <> struct TypeName<nlohmann::json> { static std::string name() { return "Any"; } };
template <> struct TypeName<Date> { static std::string name() { return "Date"; } };
template <class M>
struct TypeName<std::shared_ptr<M>, std::void_t<decltype(M::kTypeName)>> {
    static std::string name() { return M::kTypeName; }
};
template <class T>
struct TypeName<std::vector<T>> {
    static std::string name() { return "Array<" + TypeName<T>::name() + ">"; }
};
template <class T>
struct TypeName<std::map<std::string, T>> {
    static std::string name() { return "Dictionary<String," + TypeName<T>::name() + ">"; }
};

// Turns parsed JSON into models, lists, dates and plain values through a registry of
// decoder functions keyed by registry name.
class Decoders {
public:
    using DecoderFunction = std::function<std::any(const nlohmann::json&)>;

    Decoders() = delete;

    // Value form.
    template <class T>
    static T decode(const nlohmann::json& source);
    // The same result as decode<T>(source); for a list of models still decoded by the
    // built-in list entry, each element of `source` is released (set to null) once its
    // model is made, so a large answer is never held both parsed and decoded. `source`
    // is left unspecified.
    template <class T>
    static T decodeConsuming(nlohmann::json&& source);

    // A list answer of type T may be decoded element by element as it arrives: T is a
    // list of models whose entry is still the built-in list entry.
    template <class T>
    static bool decodesListByElement() {
        installBuiltIns();
        return isBuiltInList(TypeName<T>::name());
    }

    // List form: the source must be an array; each element goes through decode<T>.
    template <class T>
    static std::vector<T> decodeList(const nlohmann::json& source) {
        if (!source.is_array()) throw notConvertible(source, TypeName<std::vector<T>>::name());
        std::vector<T> result;
        result.reserve(source.size());
        for (const auto& element : source) result.push_back(decode<T>(element));
        return result;
    }

    // Dictionary form: the source must be an object.
    template <class T>
    static std::map<std::string, T> decodeDictionary(const nlohmann::json& source) {
        if (!source.is_object()) throw notConvertible(source, TypeName<std::map<std::string, T>>::name());
        std::map<std::string, T> result;
        for (const auto& [key, value] : source.items()) result.emplace(key, decode<T>(value));
        return result;
    }

    // Absent or JSON null gives none; anything else must decode.
    template <class T>
    static std::optional<T> decodeOptional(const nlohmann::json* source) {
        if (!source || source->is_null()) return std::nullopt;
        return decode<T>(*source);
    }
    // Field of a model object, looked up by exact key.
    template <class T>
    static std::optional<T> decodeOptional(const nlohmann::json& object, const std::string& key) {
        const auto it = object.find(key);
        return decodeOptional<T>(it == object.end() ? nullptr : &*it);
    }

    // Stores a decoder under T's registry name, replacing an entry of that name.
    template <class T>
    static void addDecoder(std::function<T(const nlohmann::json&)> decoder) {
        addEntry(TypeName<T>::name(), [decoder = std::move(decoder)](const nlohmann::json& source) {
            return std::any(decoder(source));
        });
    }

    // Built-in entries (the model decoders) are registered with this, typically by a
    // static registrar in each model's source file, and installed once, at the first
    // value-form decode, over any entry of the same name.
    static void registerBuiltIn(const std::string& name, DecoderFunction decoder);
    template <class T>
    static void registerBuiltIn(std::function<T(const nlohmann::json&)> decoder) {
        registerBuiltIn(TypeName<T>::name(), [decoder = std::move(decoder)](const nlohmann::json& source) {
            return std::any(decoder(source));
        });
    }
    // The built-in list entry of model M: decodeList of its elements.
    template <class M>
    static void registerBuiltInList() {
        registerBuiltIn(TypeName<std::vector<std::shared_ptr<M>>>::name(), [](const nlohmann::json& source) {
            return std::any(decodeList<std::shared_ptr<M>>(source));
        }, true);
    }

    // "Source <json> is not convertible to type <name>: Maybe swagger file is insufficient"
    static DecodingError notConvertible(const nlohmann::json& source, const std::string& typeName);

    // The "Date" entry on its own: the five date patterns, then milliseconds since 1970.
    static Date decodeDate(const nlohmann::json& source);

private:
    static void registerBuiltIn(const std::string& name, DecoderFunction decoder, bool isList);
    // True while the entry of that name is a built-in list entry (addDecoder replaces it).
    static bool isBuiltInList(const std::string& name);
    static void installBuiltIns();
    static void addEntry(const std::string& name, DecoderFunction decoder);
    // A copy: lists are decoded on worker threads while entries may change.
    static DecoderFunction lookup(const std::string& name);

    template <class T>
    static std::optional<T> direct(const nlohmann::json& source);
};

namespace decoding_detail {

template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type { using Element = T; };

std::optional<std::int64_t> exactInteger(const nlohmann::json& source);
std::optional<double> exactDouble(const nlohmann::json& source);
std::int64_t truncatedInteger(const nlohmann::json& source);  // number or boolean

}  // namespace decoding_detail

// Step 4: the source already is a T.
template <class T>
std::optional<T> Decoders::direct(const nlohmann::json& source) {
    using namespace decoding_detail;
    if constexpr (std::is_same_v<T, std::string>) {
        if (source.is_string()) return source.get<std::string>();
    } else if constexpr (std::is_same_v<T, Int>) {
        if (!source.is_boolean()) {
            if (auto value = exactInteger(source)) return static_cast<Int>(*value);
        }
    } else if constexpr (std::is_same_v<T, double>) {
        if (!source.is_boolean()) return exactDouble(source);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (source.is_boolean()) return source.get<bool>();
        if (source.is_number()) {
            const auto value = exactInteger(source);
            if (value && (*value == 0 || *value == 1)) return *value == 1;
        }
    } else if constexpr (std::is_same_v<T, NumberObject>) {
        if (source.is_number() || source.is_boolean()) return NumberObject{source};
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return source;
    } else if constexpr (IsVector<T>::value) {
        using Element = typename IsVector<T>::Element;
        if (source.is_array()) {
            if (source.empty()) return T{};
            T result;
            for (const auto& element : source) {
                auto value = direct<Element>(element);
                if (!value) return std::nullopt;
                result.push_back(std::move(*value));
            }
            return result;
        }
    }
    return std::nullopt;
}

template <class T>
T Decoders::decode(const nlohmann::json& source) {
    installBuiltIns();
    if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
        if (source.is_number() || source.is_boolean()) {
            const std::int64_t value = decoding_detail::truncatedInteger(source);
            if constexpr (std::is_same_v<T, std::int32_t>) {
                return static_cast<std::int32_t>(
                    std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
            } else {
                return value;
            }
        }
    }
    if (auto value = direct<T>(source)) return std::move(*value);
    const std::string name = TypeName<T>::name();
    if (const DecoderFunction entry = lookup(name)) {
        std::any result = entry(source);
        if (auto* typed = std::any_cast<T>(&result)) return std::move(*typed);
        throw notConvertible(source, name);
    }
    throw notConvertible(source, name);
}

template <class T>
T Decoders::decodeConsuming(nlohmann::json&& source) {
    using namespace decoding_detail;
    if constexpr (IsVector<T>::value) {
        installBuiltIns();
        if (source.is_array() && isBuiltInList(TypeName<T>::name())) {
            // What decodeList does, element by element.
            T result;
            result.reserve(source.size());
            for (auto& element : source) {
                result.push_back(decode<typename IsVector<T>::Element>(element));
                element = nullptr;
            }
            source = nullptr;
            return result;
        }
    }
    return decode<T>(source);
}

}  // namespace kestro
