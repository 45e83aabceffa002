#pragma once

#include <string_view>

namespace app {

// Names of secret-store items owned by the account service and the profile cache.
struct KeychainKeys {
    static constexpr std::string_view service = "Aurvane_UserInfo";
    static constexpr std::string_view dspParamKey = "KestroClient_DspParamKey";
    static constexpr std::string_view dspParamsKey = "KestroClient_DspParamsKey";
    static constexpr std::string_view passwordKey = "KetsroClient_PasswordKey";
    static constexpr std::string_view fbTokenKey = "KetsroClient_FBTokenKey";
};

// Names of user-defaults items owned by the account service.
struct UserDefaultsKeys {
    static constexpr std::string_view emailKey = "KestroClient_EmailKey";
    static constexpr std::string_view tokenKey = "KestroClient_TokenKey";
    static constexpr std::string_view refreshTokenKey = "KestroClient_RefreshTokenKey";
    static constexpr std::string_view userIDKey = "KestroClient_UserIDKey";
    static constexpr std::string_view userAppleIDKey = "KestroClient_UserAppleIDKey";
    static constexpr std::string_view dspParamsID = "KestroClient_DspParamsID";
};

}  // namespace app
