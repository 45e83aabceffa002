#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// Sets a new password with a reset token.
// Every property is optional and none after construction.
class PasswordSetRequest : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "PasswordSetRequest";

    PasswordSetRequest() = default;

    std::optional<std::string> token;     // "token"
    std::optional<std::string> password;  // "password"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
