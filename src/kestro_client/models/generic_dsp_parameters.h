#pragma once

#include <nlohmann/json.hpp>

#include <optional>

#include "kestro_client/models/dsp_parameters.h"

namespace kestro {

// The backend form of a hearing profile: the common properties plus the parameters
// object, by convention backend key strings to numbers. Held as decoded; the library
// does not look inside it.
class GenericDspParameters : public DspParameters {
public:
    static constexpr const char* kTypeName = "GenericDspParameters";

    GenericDspParameters() = default;

    std::optional<nlohmann::json> parameters;  // "parameters"; a JSON null decodes to none

    // The keys of DspParameters, then "parameters" exactly as held.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
