#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/profiles/dsp_parameters_set_parameter.h"

namespace app {

// The parameters of one hearing profile: at most one per key string. Inserting a
// parameter whose key is already present replaces the one there (the last one wins),
// so what is applied, cached and sent never depends on iteration order. Iteration
// follows first insertion of each key. Copies share the parameter objects.
class DspParametersSetParameters {
public:
    using Parameter = DspParametersSetParameter;
    using ParameterRef = std::shared_ptr<Parameter>;
    using Key = DspParametersSetKey;
    using const_iterator = std::vector<ParameterRef>::const_iterator;

    DspParametersSetParameters() = default;
    DspParametersSetParameters(std::initializer_list<ParameterRef> parameters);

    // Adds `parameter`, or puts it in the place of the one with the same key. A null
    // pointer is ignored.
    void insert(ParameterRef parameter);
    // Same as insert(Parameter::make(key, value)); returns the parameter now in the set.
    ParameterRef insert(Key key, double value);
    // Removes the parameter with this key; true when there was one.
    bool erase(const Key& key);
    // Room for `count` parameters without growing on the way.
    void reserve(std::size_t count);
    void clear();

    // The parameter with this key, or null.
    ParameterRef find(const Key& key) const;
    bool contains(const Key& key) const { return find(key) != nullptr; }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // Same keys with equal values, in any order.
    bool operator==(const DspParametersSetParameters& other) const;

private:
    std::vector<ParameterRef> items_;
    // Key string -> position in items_. The strings are the keys' own, which live as
    // long as the process (DspParametersSetKey::description).
    std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace app
