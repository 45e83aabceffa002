#pragma once

#include "app/tuning/realtime_tuning_mapping_parameter.h"
#include "app/tuning/realtime_tuning_parameter.h"

namespace app {

// What a tuning slider talks to: one ear's channel, or the tuning model for both ears.
class RealtimeTunable {
public:
    virtual ~RealtimeTunable() = default;

    // The control value of a tuning control (0 when unset).
    virtual double value(const RealtimeTuningParameter& parameter) const = 0;
    virtual void setValue(double value, const RealtimeTuningParameter& parameter) = 0;
    // The mean of the slider group's current values, taken before clamping.
    virtual double value(RealtimeTuningMappingParameter mapping) const = 0;
    virtual void setValue(double value, RealtimeTuningMappingParameter mapping) = 0;
};

}  // namespace app
