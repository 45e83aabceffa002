#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kestro_client/json_encodable.h"

namespace kestro {

// The backend's version record.
// Every property is optional and none after construction.
class Version : public JSONEncodable {
public:
    static constexpr const char* kTypeName = "Version";

    Version() = default;

    std::optional<std::string> version;  // "version"
    std::optional<std::string> build;    // "build"
    std::optional<std::string> gitSha;   // "git_sha"

    // The properties that hold a value, under their keys; an empty object when none does.
    nlohmann::json encodeToJSON() const override;
};

}  // namespace kestro
