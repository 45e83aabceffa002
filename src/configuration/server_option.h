#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace configuration {

// A backend environment, with the user's persisted choice among them.
class ServerOption {
public:
    enum Case : std::uint64_t { production = 0, staging = 1, qa = 2 };

    // User-defaults key of the current choice (holds the raw value, not a URL).
    static constexpr const char* kDefaultsKey = "kKestroURL";
    // Posted on the default notification center, on the calling thread and before
    // setCurrent returns, when setCurrent stores a value other than the one it read.
    // userInfo "old" and "new" hold the raw values (std::uint64_t).
    static constexpr const char* kDidChangeNotification = "ServerOptionDidChangeNotification";

    constexpr ServerOption(Case value) : value_(value) {}

    // 0, 1, 2 give production, staging, qa; anything else gives none.
    static std::optional<ServerOption> fromRawValue(std::uint64_t rawValue);
    constexpr std::uint64_t rawValue() const { return value_; }
    constexpr Case value() const { return value_; }

    // "Production", "Staging", "QA".
    const std::string& name() const;
    // Base URL ending in "/v0", no trailing slash; an override (below) wins.
    std::string URL() const;
    const std::string& kestroAppId() const;
    const std::string& kestroAppSecret() const;

    // Always [production, staging, qa].
    static std::vector<ServerOption> enumerate();

    // Reads the standard user defaults on every call; an entry that names no
    // environment is replaced by production (0).
    static ServerOption current();
    static void setCurrent(ServerOption option);
    // Reads current, lets `change` edit it and writes the result back.
    static void modifyCurrent(const std::function<void(ServerOption&)>& change);

    // Points an environment at another base URL (tests and the local-run mode). The
    // environment variables VELLIQ_BASE_URL_PRODUCTION, _STAGING, _QA and, for all
    // three, VELLIQ_BASE_URL do the same, below a value set here. None clears it.
    // False (and nothing changed) for a URL that is not absolute http(s).
    static bool setURLOverride(ServerOption option, std::optional<std::string> url);

    constexpr bool operator==(const ServerOption&) const = default;

private:
    Case value_;
};

}  // namespace configuration

template <>
struct std::hash<configuration::ServerOption> {
    std::size_t operator()(const configuration::ServerOption& option) const noexcept {
        return std::hash<std::uint64_t>{}(option.rawValue());
    }
};
