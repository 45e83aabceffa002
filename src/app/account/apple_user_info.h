#pragma once

#include <optional>
#include <string>

namespace app {

// What a Sign in with Apple authorization yields. E-mail and names come only with the
// first authorization of the application.
struct AppleUserInfo {
    std::string identityToken;
    std::string authCode;
    std::string userId;
    std::optional<std::string> email;
    std::optional<std::string> firstName;
    std::optional<std::string> lastName;

    // E-mail, first and last name all present and non-empty.
    bool hasFullInfo() const;

    // {"identityToken", "authCode", "userId"[, "email", "firstName", "lastName"]}.
    std::string toJSON() const;
    // None for text that is not such an object (missing or non-string required members).
    static std::optional<AppleUserInfo> fromJSON(const std::string& text);

    bool operator==(const AppleUserInfo&) const = default;
};

}  // namespace app
