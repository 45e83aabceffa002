#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/profiles/dsp_parameters_set_key.h"

namespace app {

// One processing value of a hearing profile. Shared by reference: whoever holds it
// sees value changes made through any holder. The key never changes.
class DspParametersSetParameter {
public:
    using Key = DspParametersSetKey;

    DspParametersSetParameter(Key key, double value) : key_(key), value_(value) {}

    static std::shared_ptr<DspParametersSetParameter> make(Key key, double value) {
        return std::make_shared<DspParametersSetParameter>(key, value);
    }

    const Key& key() const { return key_; }
    double value() const { return value_; }
    void setValue(double value) { value_ = value; }

    // Key string, ": ", and the shortest decimal that reads back ("3.0" for three).
    std::string description() const;

    // Same key string and equal values.
    bool operator==(const DspParametersSetParameter& other) const {
        return key_ == other.key_ && value_ == other.value_;
    }

    // Only the key takes part, so a value may change while the parameter is in a set.
    std::size_t hash() const { return std::hash<Key>{}(key_); }

private:
    Key key_;
    double value_;
};

// Shortest decimal form of a double that reads back the same, with ".0" on whole numbers.
std::string decimalDescription(double value);

}  // namespace app
