#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// An error body of the backend.
// Every property is optional and none after construction.
class ErrorObject : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "ErrorObject";

    ErrorObject() = default;

    std::optional<std::int64_t> code;    // "code"
    std::optional<std::string> message;  // "message"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
