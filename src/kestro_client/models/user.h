#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"
#include "kestro_client/models/user_record_fields.h"

namespace kestro {

// The backend's user record: result of sign-up, user queries and account links, and the
// body of the user update endpoints.
// Every property is optional and none after construction.
class User : public JSONEncodable, public UserRecordFields {
public:
    static constexpr const char* kTypeName = "User";

    User() = default;

    // The properties are those of UserRecordFields.

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
