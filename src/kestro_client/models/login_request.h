#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// Body of the login endpoint; callers fill one kind of credential.
// Every property is optional and none after construction.
class LoginRequest : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "LoginRequest";

    LoginRequest() = default;

    std::optional<std::string> email;               // "email"
    std::optional<std::string> password;            // "password"
    std::optional<std::string> fbToken;             // "fb_token"
    std::optional<std::string> appleIdentityToken;  // "apple_identity_token"
    std::optional<std::string> refreshToken;        // "refresh_token"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
