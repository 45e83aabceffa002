/*
 * Runs account code against a scripted HTTP client and a virtual clock while recording log lines,
 * tracked events and notifications. AccountTest clears the process-wide client settings and the
 * account defaults before and after a test, because they would otherwise leak into the next one. A
 * test installs its own ScriptedTransport, starts an operation with the completion of a Result,
 * and then advances the clock with waitFor() until the outcome arrives. The transport guards its
 * state with a mutex and calls back with the mutex released.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/isolated_defaults.h"
#include "support/log_capture.h"
#include "app/account/account_tracking.h"
#include "app/account/user_service.h"
#include "app/common/keychain_keys.h"
#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "foundation/notification_center.h"
#include "foundation/run_loop.h"
#include "foundation/secret_store.h"
#include "foundation/user_defaults.h"
#include "kestro_client/swagger_client_api.h"

namespace account_test {

// An HTTP client whose answers the test writes. Requests are answered at once by the
// responder, or held until the test releases them.
class ScriptedTransport : public kestro::HttpTransport {
public:
    using Responder = std::function<kestro::HttpResult(const kestro::HttpRequest&)>;

    void send(kestro::HttpRequest request, std::function<void(kestro::HttpResult)> done) override {
        std::unique_lock lock(mutex_);
        // Recorded before the hold check, so requests() also lists requests that are still waiting
        // for an answer.
        requests_.push_back(request);
        if (hold_) {
            held_.push_back({std::move(request), std::move(done)});
            return;
        }
        // The responder is copied under the lock and called after unlocking. The mutex is not
        // recursive, so a responder or completion that sends another request or reads requests()
        // would deadlock if it were still held.
        auto responder = responder_;
        lock.unlock();
        done(responder ? responder(request) : ok(R"({})"));
    }

    void setResponder(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    // Affects later requests only: turning the hold off leaves those already queued waiting for
    // releaseOne().
    void setHold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    std::size_t heldCount() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // Answers the oldest held request with the responder's answer.
    void releaseOne() {
        std::unique_lock lock(mutex_);
        if (held_.empty()) return;
        auto item = std::move(held_.front());
        held_.pop_front();
        // Looked up at release time, so a test can choose the answer after the request was sent.
        auto responder = responder_;
        lock.unlock();
        item.done(responder ? responder(item.request) : ok(R"({})"));
    }
    std::vector<kestro::HttpRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Compares the whole path after the version prefix, not a suffix: "/login/" does not find a
    // request to "/auth/login/".
    std::vector<kestro::HttpRequest> requestsTo(const std::string& pathEnd) {
        std::vector<kestro::HttpRequest> out;
        for (auto& r : requests()) {
            if (pathOf(r) == pathEnd) out.push_back(r);
        }
        return out;
    }

    static std::string pathOf(const kestro::HttpRequest& request) {
        auto url = request.url;
        const auto q = url.find('?');
        if (q != std::string::npos) url = url.substr(0, q);
        const auto v0 = url.find("/v0");
        return v0 == std::string::npos ? url : url.substr(v0 + 3);
    }
    static nlohmann::json bodyOf(const kestro::HttpRequest& request) {
        // Parsing with exceptions off turns malformed text into a discarded value, and a missing
        // body gives null. contains() is false for both, but value() throws on anything that is
        // not an object.
        return request.body ? nlohmann::json::parse(*request.body, nullptr, false) : nlohmann::json();
    }

    static kestro::HttpResult ok(const std::string& body, long status = 200) {
        kestro::HttpResult result;
        result.response = kestro::HttpResponse{status, {{"Content-Type", "application/json"}}, body};
        return result;
    }
    // A refusal is still a delivered response: it goes through ok() with another status and leaves
    // the result's error untouched, unlike offline().
    static kestro::HttpResult status(long code, const std::string& message = "refused") {
        return ok(nlohmann::json{{"message", message}}.dump(), code);
    }
    // What libcurl reports when the host cannot be resolved (no network).
    static kestro::HttpResult offline() {
        kestro::HttpResult result;
        result.error = kestro::makeHTTPClientError(kestro::HTTPClientErrorCode::transportFailed,
                                                   "Couldn't resolve host name");
        result.error->userInfo["TransportCode"] = "6";
        return result;
    }
    static std::string loginAnswer(const std::string& id, const std::string& email, const std::string& token,
                                   std::optional<std::string> refresh = std::nullopt) {
        nlohmann::json user{{"id", id}, {"email", email}, {"first_name", "Ann"}, {"last_name", "Lee"}};
        nlohmann::json answer{{"token", token}, {"user", user}};
        // Without a refresh token the key is absent from the answer, not null.
        if (refresh) answer["refresh_token"] = *refresh;
        return answer.dump();
    }

private:
    struct Held {
        kestro::HttpRequest request;
        std::function<void(kestro::HttpResult)> done;
    };
    std::mutex mutex_;
    Responder responder_;
    bool hold_ = false;
    std::deque<Held> held_;
    std::vector<kestro::HttpRequest> requests_;
};

struct TrackedEvent {
    std::string name;
    std::optional<app::TrackingParameters> parameters;
};

struct PostedNotification {
    std::string name;
    std::optional<std::string> userID;
};

// The fixed names that clearDefaults() removes. A new account setting must be added here, or its
// value survives into the next test.
inline const std::vector<std::string>& accountDefaultsKeys() {
    static const std::vector<std::string> keys{
        std::string(app::UserDefaultsKeys::userIDKey),    std::string(app::UserDefaultsKeys::emailKey),
        std::string(app::UserDefaultsKeys::dspParamsID),  std::string(app::UserDefaultsKeys::userAppleIDKey),
        std::string(app::UserDefaultsKeys::tokenKey),     std::string(app::UserDefaultsKeys::refreshTokenKey),
        std::string(app::KeychainKeys::passwordKey),      std::string(app::KeychainKeys::fbTokenKey),
        "KestroClient_ServerOptionKey"};
    return keys;
}

inline const std::vector<std::string>& accountSecretKeys() {
    static const std::vector<std::string> keys{"KestroClient_TokenKey", "KestroClient_RefreshTokenKey",
                                               std::string(app::KeychainKeys::passwordKey),
                                               std::string(app::KeychainKeys::fbTokenKey)};
    return keys;
}

// Virtual time, captured log lines, recorded events and notifications, and clean
// client settings and stores around each test.
class AccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because clearDefaults() deletes keys from the standard defaults. A failure
        // here leaves SetUp before anything is touched, and the test body does not run.
        ASSERT_TRUE(kIsolatedConfigHomeReady);
        configuration::ServerOption::setCurrent(configuration::ServerOption::production);
        clearDefaults();
        resetClient();
        // The capture starts after the clean-up, so a test's log assertions begin from its own
        // activity.
        logs_.emplace(sink);
        app::AccountTracking::setTrackHook([this](const std::string& name,
                                                  const std::optional<app::TrackingParameters>& parameters) {
            events.push_back({name, parameters});
        });
        app::AccountTracking::setAnalyticsHook([this](const std::string& name, const app::TrackingParameters& p) {
            analytics.push_back({name, p});
        });
        observer = foundation::NotificationCenter::defaultCenter().addObserver(
            "", nullptr, nullptr, [this](const foundation::Notification& n) {
                // Finding the prefix at position 0 is a starts-with test, which keeps
                // notifications from other parts of the program out of the list.
                if (n.name.rfind("KestroClient_", 0) != 0) return;
                const auto* id = n.info<std::string>(app::UserServiceNotification::userIDKey);
                notifications.push_back({n.name, id ? std::optional(*id) : std::nullopt});
                // Called after the record is stored, so a handler already sees the current
                // notification at the end of the list.
                if (onNotification) onNotification(n.name);
            });
    }

    void TearDown() override {
        // The condition is never true, so the clock runs the full 0.05 s and pending work can
        // finish while the hooks and the observer are still in place.
        clock.advanceUntil([] { return false; }, 0.05);
        // The observer and both hooks capture this fixture, so they are dropped before its members
        // are destroyed.
        observer.reset();
        app::AccountTracking::setTrackHook(nullptr);
        app::AccountTracking::setAnalyticsHook(nullptr);
        logs_.reset();
        resetClient();
        kestro::SwaggerClientAPI::setTransport(nullptr);
        clearDefaults();
        // Undoes the overrides that pointAt() recorded, since server options are shared by the
        // whole process.
        for (const auto& [name, url] : overrides_) configuration::ServerOption::setURLOverride(name, std::nullopt);
    }

    static void resetClient() {
        kestro::SwaggerClientAPI::setToken(std::nullopt);
        kestro::SwaggerClientAPI::setCustomHeaders({});
        kestro::SwaggerClientAPI::setReloginClosure(nullptr);
        kestro::SwaggerClientAPI::setInvalidCredentialsClosure(nullptr);
    }

    static void clearDefaults() {
        auto& defaults = foundation::UserDefaults::standard();
        for (const auto& key : accountDefaultsKeys()) defaults.removeObject(key);
        // These keys end in a user id, so they cannot be listed in advance and are found by their
        // prefix.
        for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
            if (key.rfind("AppleUserInfo_", 0) == 0) defaults.removeObject(key);
        }
    }

    void pointAt(configuration::ServerOption option, const std::string& url) {
        // A refused override fails the test and returns from this helper before the entry is
        // recorded, so TearDown undoes just those that took effect.
        ASSERT_TRUE(configuration::ServerOption::setURLOverride(option, url));
        overrides_.push_back({option, url});
    }

    // Pumps the main queue until `done` or the limit.
    bool waitFor(const std::function<bool()>& done, double limit = 60.0) { return clock.advanceUntil(done, limit); }
    void settle() { clock.advanceUntil([] { return false; }, 0.05); }

    std::vector<std::string> logLines() { return logs_->lines(); }
    bool logged(const std::string& text) { return logs_->contains(text); }
    int countLines(const std::string& exact) {
        int n = 0;
        for (const auto& line : logLines()) n += line == exact ? 1 : 0;
        return n;
    }
    // True when the lines appear in this order (others may come between).
    bool loggedInOrder(const std::vector<std::string>& expected) {
        const auto lines = logLines();
        // The index of the next line to find. For expected A, B and log A, X, B it goes 1, 1, 2,
        // which equals the size and passes. One log line satisfies one entry, so a repeated entry
        // needs a repeated line, and an empty list passes.
        std::size_t next = 0;
        for (const auto& line : lines) {
            if (next < expected.size() && line == expected[next]) ++next;
        }
        return next == expected.size();
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.name);
        return names;
    }
    std::vector<std::string> notificationNames() const {
        std::vector<std::string> names;
        for (const auto& n : notifications) names.push_back(n.name);
        return names;
    }

    foundation::VirtualClock clock;
    std::shared_ptr<foundation::MemorySink> sink = std::make_shared<foundation::MemorySink>();
    std::vector<TrackedEvent> events;
    std::vector<std::pair<std::string, app::TrackingParameters>> analytics;
    std::vector<PostedNotification> notifications;
    std::function<void(const std::string&)> onNotification;
    foundation::ObserverToken observer;

private:
    // Optional so that capturing can begin and end inside SetUp and TearDown rather than with the
    // fixture's lifetime.
    std::optional<test_support::LogCapture> logs_;
    std::vector<std::pair<configuration::ServerOption, std::string>> overrides_;
};

// One completion's outcome.
struct Result {
    int calls = 0;
    std::optional<app::UserServiceError> error;
    // The callback captures this Result by address, so the object must stay in place until the
    // operation has ended. An empty error means success only once calls is above 0; before that it
    // means no answer yet.
    app::UserService::Completion completion() {
        return [this](std::optional<app::UserServiceError> e) {
            ++calls;
            error = std::move(e);
        };
    }
};

}  // namespace account_test
