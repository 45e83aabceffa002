#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "foundation/user_defaults.h"
#include "foundation/value.h"

namespace app {

// How a T is read from and written to the defaults store. Specialise it for other types.
template <class T>
struct UserDefaultCoding;

template <>
struct UserDefaultCoding<bool> {
    static std::optional<bool> read(const foundation::Value& value) {
        if (const auto* b = value.boolValue()) return *b;
        return std::nullopt;
    }
    static foundation::Value write(bool value) { return value; }
};

template <std::integral I>
    requires(!std::same_as<I, bool>)
struct UserDefaultCoding<I> {
    static std::optional<I> read(const foundation::Value& value) {
        if (const auto* i = value.integerValue()) return fit(*i);
        // A number written as a whole double still reads as that integer.
        if (const auto* d = value.doubleValue()) {
            if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 &&
                *d < 9223372036854775808.0) {
                return fit(static_cast<std::int64_t>(*d));
            }
        }
        return std::nullopt;
    }
    static foundation::Value write(I value) { return static_cast<std::int64_t>(value); }

private:
    static std::optional<I> fit(std::int64_t v) {
        if constexpr (std::is_unsigned_v<I>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<I>::max()) return std::nullopt;
        } else {
            if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return std::nullopt;
        }
        return static_cast<I>(v);
    }
};

template <std::floating_point F>
struct UserDefaultCoding<F> {
    static std::optional<F> read(const foundation::Value& value) {
        if (const auto* d = value.doubleValue()) return static_cast<F>(*d);
        if (const auto* i = value.integerValue()) return static_cast<F>(*i);
        return std::nullopt;
    }
    static foundation::Value write(F value) { return static_cast<double>(value); }
};

template <>
struct UserDefaultCoding<std::string> {
    static std::optional<std::string> read(const foundation::Value& value) {
        if (const auto* s = value.stringValue()) return *s;
        return std::nullopt;
    }
    static foundation::Value write(const std::string& value) { return value; }
};

template <>
struct UserDefaultCoding<foundation::Value::Data> {
    static std::optional<foundation::Value::Data> read(const foundation::Value& value) {
        if (const auto* d = value.dataValue()) return *d;
        return std::nullopt;
    }
    static foundation::Value write(const foundation::Value::Data& value) { return value; }
};

// One setting in the user defaults, read afresh on every access (nothing cached). A
// missing or mistyped stored value reads as `defaultValue`.
template <class T>
struct UserDefault {
    std::string key;
    T defaultValue;
    // The store to use; none means the standard user defaults.
    foundation::UserDefaults* store = nullptr;

    UserDefault(std::string key, T defaultValue, foundation::UserDefaults* store = nullptr)
        : key(std::move(key)), defaultValue(std::move(defaultValue)), store(store) {}

    T value() const {
        if (auto stored = defaults().object(key)) {
            if (auto typed = UserDefaultCoding<T>::read(*stored)) return std::move(*typed);
        }
        return defaultValue;
    }

    // False (with the store's log line) when the store could not write it.
    bool setValue(const T& newValue) const { return defaults().set(key, UserDefaultCoding<T>::write(newValue)); }

private:
    foundation::UserDefaults& defaults() const { return store ? *store : foundation::UserDefaults::standard(); }
};

}  // namespace app
