#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// One named meta-information entry; `value` is any JSON value.
// Every property is optional and none after construction.
class MetaInfo : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "MetaInfo";

    MetaInfo() = default;

    std::optional<std::string> name;      // "name"
    std::optional<nlohmann::json> value;  // "value"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
