#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// A processing algorithm the backend offers.
// Every property is optional and none after construction.
class DspAlgorithm : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "DspAlgorithm";

    DspAlgorithm() = default;

    std::optional<std::string> name;  // "name"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
