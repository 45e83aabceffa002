/*
 * Tracks which backend environment the app talks to and resolves its address and credentials. The
 * choice lives in user defaults as a raw value from 0 to 2, which also indexes the arrays here, so
 * their order must match. current() reads and repairs the stored choice, setCurrent() writes it
 * and posts a notification on a change, and URL() looks through the overrides before the
 * compiled-in address.
 */
#include "configuration/server_option.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "configuration/deployment_values.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/user_defaults.h"

namespace configuration {

namespace {

bool isUsableBaseURL(const std::string& url) {
    const bool schemeOk = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
    // Without a separator, npos + 3 wraps to 2, which does no harm as schemeOk is then false. For
    // a bare https scheme the start is 8 and equals the size, so a missing host is refused.
    const auto hostStart = url.find("://") + 3;
    return schemeOk && url.size() > hostStart && url.back() != '/' &&
           url.find_first_of(" \t\r\n\"\\") == std::string::npos;
}

struct Overrides {
    std::mutex mutex;  // only guards the test/local-run overrides
    std::array<std::optional<std::string>, 3> set;
    std::array<std::optional<std::string>, 3> fromEnvironment;

    Overrides() {
        const char* perEnvironment[3] = {"VELLIQ_BASE_URL_PRODUCTION", "VELLIQ_BASE_URL_STAGING",
                                         "VELLIQ_BASE_URL_QA"};
        const char* all = std::getenv("VELLIQ_BASE_URL");
        for (std::size_t i = 0; i < 3; ++i) {
            const char* value = std::getenv(perEnvironment[i]);
            // The shared variable fills in only where the specific one is unset or empty; a
            // specific value that fails the check below is dropped without trying the shared one.
            if (!value || !value[0]) value = all;
            if (!value || !value[0]) continue;
            if (isUsableBaseURL(value)) {
                fromEnvironment[i] = std::string(value);
            } else {
                VLOG_ERROR(std::string("Ignoring base URL override of ") + perEnvironment[i] +
                           ": not an absolute http(s) URL without trailing slash");
            }
        }
    }
};

Overrides& overrides() {
    static Overrides instance;
    return instance;
}

}  // namespace

std::optional<ServerOption> ServerOption::fromRawValue(std::uint64_t rawValue) {
    switch (rawValue) {
        case production: return ServerOption(production);
        case staging: return ServerOption(staging);
        case qa: return ServerOption(qa);
        default: return std::nullopt;
    }
}

const std::string& ServerOption::name() const {
    static const std::array<std::string, 3> names{"Production", "Staging", "QA"};
    return names[value_];
}

std::string ServerOption::URL() const {
    auto& o = overrides();
    {
        std::lock_guard lock(o.mutex);
        // Copied while the lock is held, since setURLOverride() may replace the string right
        // after. An override set in code beats one from the environment.
        if (o.set[value_]) return *o.set[value_];
        if (o.fromEnvironment[value_]) return *o.fromEnvironment[value_];
    }
    return deployment::kEnvironments[value_].url;
}

const std::string& ServerOption::kestroAppId() const {
    static const std::array<std::string, 3> ids{deployment::kEnvironments[0].appId,
                                                deployment::kEnvironments[1].appId,
                                                deployment::kEnvironments[2].appId};
    return ids[value_];
}

const std::string& ServerOption::kestroAppSecret() const {
    static const std::array<std::string, 3> secrets{deployment::kEnvironments[0].appSecret,
                                                    deployment::kEnvironments[1].appSecret,
                                                    deployment::kEnvironments[2].appSecret};
    return secrets[value_];
}

std::vector<ServerOption> ServerOption::enumerate() {
    return {production, staging, qa};
}

ServerOption ServerOption::current() {
    auto& defaults = foundation::UserDefaults::standard();
    if (const auto stored = defaults.object(kDefaultsKey)) {
        std::optional<std::uint64_t> raw;
        // A whole number stored as a double counts too: 2.0 gives 2, while 1.5 and 3.0 are
        // refused. The range test must precede the cast, which is undefined for a double that
        // doesn't fit.
        if (const auto* i = stored->integerValue(); i && *i >= 0) {
            raw = static_cast<std::uint64_t>(*i);
        } else if (const auto* d = stored->doubleValue();
                   d && *d >= 0 && *d < 3 && std::floor(*d) == *d) {
            raw = static_cast<std::uint64_t>(*d);
        }
        if (raw) {
            if (auto option = fromRawValue(*raw)) return *option;
        }
    }
    // Reached when no usable choice is stored, such as 7; writing 0 lets the next call find a
    // valid one.
    defaults.set(kDefaultsKey, foundation::Value(std::int64_t{0}));
    return production;
}

void ServerOption::setCurrent(ServerOption option) {
    // Read before the write, or the old value would be lost and the comparison below would see no
    // change.
    const ServerOption previous = current();
    foundation::UserDefaults::standard().set(kDefaultsKey,
                                             foundation::Value(static_cast<std::int64_t>(option.rawValue())));
    if (previous == option) return;
    // Synchronous, so a signed-in session can end before another request goes out.
    foundation::NotificationCenter::defaultCenter().post(
        kDidChangeNotification, nullptr, {{"old", previous.rawValue()}, {"new", option.rawValue()}});
}

// Works on a copy, so a change that throws never reaches setCurrent().
void ServerOption::modifyCurrent(const std::function<void(ServerOption&)>& change) {
    ServerOption option = current();
    change(option);
    setCurrent(option);
}

// An empty optional clears the override; a refused address leaves the earlier one in place. No
// notification is posted.
bool ServerOption::setURLOverride(ServerOption option, std::optional<std::string> url) {
    if (url && !isUsableBaseURL(*url)) return false;
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.set[option.value_] = std::move(url);
    return true;
}

}  // namespace configuration
