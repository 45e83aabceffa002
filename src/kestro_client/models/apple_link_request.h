#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// Links a Sign in with Apple account to the signed-in user.
// Every property is optional and none after construction.
class AppleLinkRequest : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "AppleLinkRequest";

    AppleLinkRequest() = default;

    std::optional<std::string> identityToken;      // "identity_token"
    std::optional<std::string> authorizationCode;  // "authorization_code"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
