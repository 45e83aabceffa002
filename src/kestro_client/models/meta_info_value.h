#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// The new value of a meta-information entry.
// Every property is optional and none after construction.
class MetaInfoValue : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "MetaInfoValue";

    MetaInfoValue() = default;

    std::optional<nlohmann::json> value;  // "value"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
