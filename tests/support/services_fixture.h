#pragma once
// Services built on held backend requests, simulated devices, an in-memory secret store
// and fresh settings and data folders, for the container's and the delegate's tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/account/reachability_service.h"
#include "app/profiles/dsp_parameters_cache.h"
#include "app/desktop/services.h"
#include "app/tracking/tracking_service.h"
#include "audio_hal/audio_system.h"
#include "audio_hal/sim_audio_backend.h"
#include "foundation/run_loop.h"
#include "foundation/secret_store.h"
#include "foundation/user_defaults.h"
#include "kestro_client/swagger_client_api.h"
#include "support/isolated_defaults.h"
#include "support/recording_tracking.h"
#include "support/temp_folder.h"

namespace shell_test {

using ::RecordingBackEnd;

using app::Services;

// Keeps every backend request unanswered until the test lets them fail as offline.
class HeldTransport : public kestro::HttpTransport {
public:
    // Parks the callback and returns at once. The lock lets requests arrive from several threads;
    // urls_ keeps each address even after failAll() has emptied held_.
    void send(kestro::HttpRequest request, std::function<void(kestro::HttpResult)> done) override {
        std::lock_guard lock(mutex_);
        urls_.push_back(request.url);
        held_.push_back(std::move(done));
    }
    void failAll() {
        // The callbacks are swapped out under the lock and run after it is released, because one
        // that sends a follow-up request re-enters send(), which takes the same non-recursive
        // mutex. Such a follow-up lands in the emptied held_ and waits for the next failAll().
        std::vector<std::function<void(kestro::HttpResult)>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& done : held) {
            kestro::HttpResult result;
            result.error = kestro::makeHTTPClientError(kestro::HTTPClientErrorCode::transportFailed,
                                                       "Couldn't connect to server");
            done(result);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<std::function<void(kestro::HttpResult)>> held_;
};

// A reachability monitor that always reports the network present.
class FixedReachability : public app::ReachabilityService {
public:
    app::Reachability::Connection currentStatus() const override { return app::Reachability::Connection::wifi; }
};

// A reachability monitor the test sets.
class SettableReachability : public app::ReachabilityService {
public:
    app::Reachability::Connection currentStatus() const override { return status; }
    void setStatus(app::Reachability::Connection value) { status = value; }
    // Starts out offline, so a test that needs the network must call setStatus() first.
    app::Reachability::Connection status = app::Reachability::Connection::unavailable;
};

// Records events with their parameters, in order.
class ParameterBackEnd : public app::TrackingInterface {
public:
    void start() override {}
    void startNewSession() override {}
    void setUserID(std::optional<std::string>) override {}
    // Flattens an event into one string: an event "play" with the parameter mode=a is stored as
    // "play mode=a". Without parameters the raw name stands alone.
    void track(const std::string& rawEvent, const std::optional<app::EventParameters>& parameters,
               app::DeliveryCompletion completion) override {
        std::string line = rawEvent;
        if (parameters)
            for (const auto& [k, v] : *parameters) line += " " + k + "=" + v;
        std::lock_guard lock(mutex);
        events.push_back(line);
        if (completion) completion({});
    }
    // Completes the call but stores nothing, so `events` holds only what was tracked one event at
    // a time.
    void track(const std::vector<app::DelayedEvent>&, app::DeliveryCompletion completion) override {
        if (completion) completion({});
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// Records what the hub hands on.
// Fresh settings, data folder, secret store and simulated devices per test; backend
// requests are held.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // When the flag is false the fatal assertion ends SetUp here and gtest skips the test
        // body, so no container is built over settings that are not isolated.
        ASSERT_TRUE(kIsolatedConfigHomeReady);
        dataHome_.emplace("velliq-services-test");
        setenv("XDG_DATA_HOME", dataHome_->path().c_str(), 1);
        foundation::SecretStore::setShared(secrets);
        kestro::SwaggerClientAPI::setTransport(transport);
        hal::AudioSystem::setShared(hal::AudioSystem::create(hal::SimAudioBackend::create()));
        clearSession();
    }

    void TearDown() override {
        // Work answered below may still write to the cache; let it end before the
        // folder goes and the process exits.
        auto cache = services && services->dsp ? services->dsp->cache() : nullptr;
        services.reset();
        transport->failAll();
        // The condition never holds, so the clock runs the full 0.05 seconds, which gives work
        // queued by the failed requests its turn before the cache is awaited.
        clock.advanceUntil([] { return false; }, 0.05);
        if (cache) cache->waitForPendingWrites();
        cache.reset();
        kestro::SwaggerClientAPI::setTransport(nullptr);
        kestro::SwaggerClientAPI::setToken(std::nullopt);
        kestro::SwaggerClientAPI::setReloginClosure(nullptr);
        kestro::SwaggerClientAPI::setInvalidCredentialsClosure(nullptr);
        hal::AudioSystem::setShared(nullptr);
        foundation::SecretStore::setShared(nullptr);
        clearSession();
        dataHome_.reset();
    }

    // The standard defaults outlive a single test, so a stored user or selected profile would leak
    // into the next one. That is why this runs both in SetUp and in TearDown.
    static void clearSession() {
        auto& defaults = foundation::UserDefaults::standard();
        for (const char* key : {"KestroClient_UserIDKey", "KestroClient_EmailKey", "KestroClient_ServerOptionKey",
                                "DSPService_SelectedProfileIdKey"}) {
            defaults.removeObject(key);
        }
    }

    // What a previous run that signed in leaves behind.
    void storeSession() {
        const std::string service = "Aurvane_UserInfo";
        secrets->set(service, "KestroClient_TokenKey", std::string("T0"));
        secrets->set(service, "KetsroClient_PasswordKey", std::string("pw"));
        auto& defaults = foundation::UserDefaults::standard();
        defaults.set("KestroClient_UserIDKey", foundation::Value("U1"));
        defaults.set("KestroClient_EmailKey", foundation::Value("a@b.c"));
    }

    // The application's factories, each noting its turn and what it made.
    Services::Factories recordingFactories() {
        auto real = Services::defaultFactories();
        Services::Factories f;
        f.user = [this, make = real.user] {
            order.push_back("user");
            return made.user = make();
        };
        f.reachability = [this, make = real.reachability] {
            order.push_back("reachability");
            return made.reachability = make();
        };
        f.dsp = [this, make = real.dsp](bool shouldCreateSynchronizer) {
            order.push_back("dsp");
            toldSignedIn = shouldCreateSynchronizer;
            return made.dsp = make(shouldCreateSynchronizer);
        };
        f.audio = [this, make = real.audio] {
            order.push_back("audio");
            return made.audio = make();
        };
        f.tracking = [this, make = real.tracking](const std::shared_ptr<app::ReachabilityService>& reachability) {
            order.push_back("tracking");
            // Kept apart from made.reachability so that a test can compare the two and see whether
            // the container passed on the object it had made.
            trackingGotReachability = reachability;
            return made.tracking = make(reachability);
        };
        return f;
    }

    foundation::VirtualClock clock;
    std::shared_ptr<foundation::MemorySecretStore> secrets = std::make_shared<foundation::MemorySecretStore>();
    std::shared_ptr<HeldTransport> transport = std::make_shared<HeldTransport>();
    // The application's own services around a scripted account service, a network
    // that is always there and a usage-event back end of the test's.
    void makeServicesWith(std::shared_ptr<app::UserService> user, std::shared_ptr<app::TrackingInterface> backEnd) {
        auto f = Services::defaultFactories();
        f.user = [user] { return user; };
        f.reachability = [] { return std::make_shared<FixedReachability>(); };
        f.tracking = [backEnd](const std::shared_ptr<app::ReachabilityService>&) {
            return app::TrackingService::create({backEnd}, nullptr);
        };
        services = std::make_unique<Services>(f);
    }

    std::unique_ptr<Services> services;

    std::vector<std::string> order;
    // Empty until the DSP factory has run, which tells "not called" apart from "called with
    // false".
    std::optional<bool> toldSignedIn;
    std::shared_ptr<app::ReachabilityService> trackingGotReachability;
    // Shares ownership of what the factories made, so these objects live on after services.reset()
    // until the fixture itself is destroyed.
    struct {
        std::shared_ptr<app::UserService> user;
        std::shared_ptr<app::ReachabilityService> reachability;
        std::shared_ptr<app::DSPService> dsp;
        std::shared_ptr<app::AudioController> audio;
        std::shared_ptr<app::TrackingService> tracking;
    } made;

private:
    std::optional<test_support::TempFolder> dataHome_;
};

}  // namespace shell_test
