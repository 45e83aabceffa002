#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// Body of the sign-up endpoint.
// Every property is optional and none after construction.
class CreateUserRequest : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "CreateUserRequest";

    CreateUserRequest() = default;

    std::optional<std::string> id;                      // "id"
    std::optional<std::string> firstName;               // "first_name"
    std::optional<std::string> lastName;                // "last_name"
    std::optional<std::string> email;                   // "email"
    std::optional<std::string> phone;                   // "phone"
    std::optional<std::string> defaultDspParamsId;      // "default_dsp_params_id"
    std::optional<std::string> facebookId;              // "facebook_id"
    std::optional<std::string> appleId;                 // "apple_id"
    std::optional<bool> hideNumber;                     // "hide_number"
    std::optional<bool> phoneVerified;                  // "phone_verified"
    std::optional<std::string> password;                // "password"
    std::optional<std::string> fbToken;                 // "fb_token"
    std::optional<std::string> appleIdentityToken;      // "apple_identity_token"
    std::optional<std::string> appleAuthorizationCode;  // "apple_authorization_code"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
