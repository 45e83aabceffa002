#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/api_helper.h"

namespace kestro {

// The user record's own properties, shared by `User` and the sign-up body
// `CreateUserRequest`, with their keys. Every property is optional and none after
// construction.
struct UserRecordFields {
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

    // The properties under their keys, in this order, for an encoder to extend.
    OptionalValues encodedUserFields() const;
    // Reads the properties from an object (absent keys and null are none).
    void decodeUserFields(const nlohmann::json& source);
};

}  // namespace kestro
