/*
 * Keeps a vector in order of first insertion and, in step with it, a map from key string to vector
 * position. Lookups, replacement and erasing go through the map, so the two must change together.
 */
#include "app/profiles/dsp_parameters_set_parameters.h"

namespace app {

DspParametersSetParameters::DspParametersSetParameters(std::initializer_list<ParameterRef> parameters) {
    for (const auto& parameter : parameters) insert(parameter);
}

void DspParametersSetParameters::insert(ParameterRef parameter) {
    if (!parameter) return;
    // One hash of the key string, whether it is new or not.
    const auto [found, isNew] = index_.try_emplace(parameter->key().description(), items_.size());
    // A known key keeps its position: with keys A, B, a new A lands in slot 0 and the map stays as
    // it was.
    if (!isNew) {
        items_[found->second] = std::move(parameter);
        return;
    }
    items_.push_back(std::move(parameter));
}

DspParametersSetParameters::ParameterRef DspParametersSetParameters::insert(Key key, double value) {
    auto parameter = Parameter::make(key, value);
    insert(parameter);
    return parameter;
}

bool DspParametersSetParameters::erase(const Key& key) {
    auto found = index_.find(key.description());
    if (found == index_.end()) return false;
    const std::size_t position = found->second;
    index_.erase(found);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    // Later items moved down by one: erasing position 1 of three turns the stored 2 into 1.
    for (auto& entry : index_) {
        if (entry.second > position) --entry.second;
    }
    return true;
}

void DspParametersSetParameters::reserve(std::size_t count) {
    items_.reserve(count);
    index_.reserve(count);
}

void DspParametersSetParameters::clear() {
    items_.clear();
    index_.clear();
}

DspParametersSetParameters::ParameterRef DspParametersSetParameters::find(const Key& key) const {
    auto found = index_.find(key.description());
    return found == index_.end() ? nullptr : items_[found->second];
}

bool DspParametersSetParameters::operator==(const DspParametersSetParameters& other) const {
    // With equal sizes and unique keys, looking up one side's keys in the other is enough.
    if (size() != other.size()) return false;
    for (const auto& parameter : items_) {
        auto match = other.find(parameter->key());
        if (!match || !(*match == *parameter)) return false;
    }
    return true;
}

}  // namespace app
