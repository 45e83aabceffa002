#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// Asks for a password-reset mail.
// Every property is optional and none after construction.
class PasswordResetRequest : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "PasswordResetRequest";

    PasswordResetRequest() = default;

    std::optional<std::string> email;  // "email"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
