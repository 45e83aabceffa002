#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// Links a Facebook account to the signed-in user.
// Every property is optional and none after construction.
class FacebookLinkRequest : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "FacebookLinkRequest";

    FacebookLinkRequest() = default;

    std::optional<std::string> fbToken;  // "fb_token"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
