#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// A frequency with a level. Both keys are required when decoding.
class FrequencyVolume : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "FrequencyVolume";

    FrequencyVolume() = default;
    FrequencyVolume(double freq, double volume) : freq(freq), volume(volume) {}

    double freq = 0;    // "freq"
    double volume = 0;  // "volume"

    // "(FrequencyVolume - f:250.0, v: -10.0)"
    std::string description() const;
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
