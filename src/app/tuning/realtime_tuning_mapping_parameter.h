#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "app/profiles/dsp_parameters_set.h"

namespace app {

// The group of DSP parameters one tuning slider moves. Each list holds the mono keys,
// then the left-ear keys, then the right-ear keys, so one list serves a mono channel
// and either ear: a channel only ever holds the keys of its own layout.
class RealtimeTuningMappingParameter {
public:
    enum Value { comfort, boost, fullness, vowels, consonants, richness, sharpness };

    constexpr RealtimeTuningMappingParameter(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Built on each call; channels only test membership.
    std::vector<DspParametersSet::Key> keys() const;
    // "Comfort", "Boost", ...
    std::string_view description() const;

    static constexpr std::array<RealtimeTuningMappingParameter, 7> allCases() {
        return {comfort, boost, fullness, vowels, consonants, richness, sharpness};
    }

private:
    Value value_;
};

}  // namespace app

template <>
struct std::hash<app::RealtimeTuningMappingParameter> {
    std::size_t operator()(app::RealtimeTuningMappingParameter m) const noexcept {
        return std::hash<int>{}(static_cast<int>(m));
    }
};
