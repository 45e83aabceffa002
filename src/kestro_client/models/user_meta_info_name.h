#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// Names of a user's meta-information entries; the raw value goes into request paths.
enum class UserMetaInfoName {
    wearingHearingAid,  // "wearing_hearing_aid"
};

std::string rawValue(UserMetaInfoName name);
// Exact, case-sensitive match of a raw value; none for any other text.
std::optional<UserMetaInfoName> userMetaInfoNameFromRawValue(std::string_view rawValue);

}  // namespace kestro
