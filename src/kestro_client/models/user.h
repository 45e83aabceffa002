#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// The backend's user record: result of sign-up, user queries and account links, and the
// body of the user update endpoints.
// Every property is optional and none after construction.
class User : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "User";

    User() = default;

    std::optional<std::string> id;                  // "id"
    std::optional<std::string> firstName;           // "first_name"
    std::optional<std::string> lastName;            // "last_name"
    std::optional<std::string> email;               // "email"
    std::optional<std::string> phone;               // "phone"
    std::optional<std::string> defaultDspParamsId;  // "default_dsp_params_id"
    std::optional<std::string> facebookId;          // "facebook_id"
    std::optional<std::string> appleId;             // "apple_id"
    std::optional<bool> hideNumber;                 // "hide_number"
    std::optional<bool> phoneVerified;              // "phone_verified"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
