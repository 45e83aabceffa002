#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"
#include "kestro_client/models/user_record_fields.h"

namespace kestro {

// Body of the sign-up endpoint.
// Every property is optional and none after construction.
class CreateUserRequest : public JSONEncodable, public UserRecordFields {
public:
    static constexpr const char* kTypeName = "CreateUserRequest";

    CreateUserRequest() = default;

    // The user record's properties come from UserRecordFields; then:
    std::optional<std::string> password;                // "password"
    std::optional<std::string> fbToken;                 // "fb_token"
    std::optional<std::string> appleIdentityToken;      // "apple_identity_token"
    std::optional<std::string> appleAuthorizationCode;  // "apple_authorization_code"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
