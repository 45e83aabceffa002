#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace foundation {

// A property-list-like value: what the defaults store holds. Integers, doubles and
// booleans stay distinct types so a stored 1 does not come back as 1.0 or true.
class Value {
public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;
    enum class Type { Null, Bool, Integer, Double, String, Data, Array, Dictionary };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I i) : v_(static_cast<std::int64_t>(i)) {}
    Value(double d) : v_(d) {}
    Value(float f) : v_(static_cast<double>(f)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(Data d) : v_(std::move(d)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Dictionary d) : v_(std::move(d)) {}

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Pointer to the held alternative, or null when the value has another type.
    template <class T>
    const T* get() const { return std::get_if<T>(&v_); }
    const bool* boolValue() const { return get<bool>(); }
    const std::int64_t* integerValue() const { return get<std::int64_t>(); }
    const double* doubleValue() const { return get<double>(); }
    const std::string* stringValue() const { return get<std::string>(); }
    const Data* dataValue() const { return get<Data>(); }
    const Array* arrayValue() const { return get<Array>(); }
    const Dictionary* dictionaryValue() const { return get<Dictionary>(); }

    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Data, Array, Dictionary> v_;
};

}  // namespace foundation
