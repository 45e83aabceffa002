#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"
#include "kestro_client/models/user.h"

namespace kestro {

// Result of the login endpoint. Every property is optional and none after construction.
class LoginResponse : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "LoginResponse";

    LoginResponse() = default;

    std::optional<std::string> token;         // "token": bearer token of later requests
    std::optional<std::string> sipPassword;   // "sip_password"
    std::shared_ptr<User> user;               // "user"; null when absent
    std::optional<std::string> refreshToken;  // "refresh_token"

    // Only ever received; encodes like the others for symmetry.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
