/*
 * Converts an Apple sign-in result to and from compact JSON text and tells whether it carries the
 * full personal details.
 */
#include "app/account/apple_user_info.h"

#include <nlohmann/json.hpp>

namespace app {

bool AppleUserInfo::hasFullInfo() const {
    // An optional holding an empty string counts as missing, so a first name of "" makes the
    // answer false.
    const auto filled = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    return filled(email) && filled(firstName) && filled(lastName);
}

std::string AppleUserInfo::toJSON() const {
    nlohmann::json json{{"identityToken", identityToken}, {"authCode", authCode}, {"userId", userId}};
    // Absent optionals are left out, not written as null or "", so fromJSON can tell an absent
    // name from an empty one.
    if (email) json["email"] = *email;
    if (firstName) json["firstName"] = *firstName;
    if (lastName) json["lastName"] = *lastName;
    // Invalid UTF-8 cannot reach here (decoded with replacement), but never throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AppleUserInfo> AppleUserInfo::fromJSON(const std::string& text) {
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object and so ends in none.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto required = [&](const char* key) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // Absence and null both mean no value, while a wrong type clears ok: an "email" of null is
    // read as no e-mail, but an "email" of 5 rejects the whole record.
    const auto optional = [&](const char* key, bool& ok) -> std::optional<std::string> {
        const auto it = json.find(key);
        if (it == json.end() || it->is_null()) return std::nullopt;
        if (!it->is_string()) {
            ok = false;
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    auto token = required("identityToken");
    auto code = required("authCode");
    auto user = required("userId");
    if (!token || !code || !user) return std::nullopt;
    bool ok = true;
    AppleUserInfo info{*token, *code, *user, optional("email", ok), optional("firstName", ok),
                       optional("lastName", ok)};
    if (!ok) return std::nullopt;
    return info;
}

}  // namespace app
