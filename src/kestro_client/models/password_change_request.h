#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// Changes a password, given the current one.
// Every property is optional and none after construction.
class PasswordChangeRequest : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "PasswordChangeRequest";

    PasswordChangeRequest() = default;

    std::optional<std::string> currentPassword;  // "current_password"
    std::optional<std::string> password;         // "password"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
