/*
 * Lets tests send client requests over a local connection while they control time themselves.
 * Setup points the production address at the local server, a test makes a request with the builder
 * helper, and run executes it and advances the clock until the completion has filled an outcome.
 * Client settings are static and outlive a test, so they are cleared at both ends.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "support/isolated_defaults.h"
#include "support/log_capture.h"
#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "kestro_client/session_request_builder.h"
#include "kestro_client/swagger_client_api.h"
#include "support/loopback_server.h"

namespace kestro_test {

// What run observed of one request. A call count of 0 means that it never completed, and more than
// 1 that it completed repeatedly; response and error hold the latest completion.
template <class T>
struct Outcome {
    int calls = 0;
    // Starts true and is combined with each completion, so one call off the main thread leaves it
    // false. It says nothing while the call count is 0.
    bool onMainThread = true;
    std::shared_ptr<kestro::Response<T>> response;
    std::optional<kestro::Error> error;
};

// A loopback server as the production environment, virtual time, captured log lines
// and client settings reset around each test.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, which
        // therefore has to cope with a log capture that was never started.
        ASSERT_TRUE(kIsolatedConfigHomeReady);
        configuration::ServerOption::setCurrent(configuration::ServerOption::production);
        ASSERT_TRUE(configuration::ServerOption::setURLOverride(configuration::ServerOption::production,
                                                                server.baseURL() + "/v0"));
        resetSettings();
        logs_.emplace(sink);
    }

    void TearDown() override {
        // Let stray answers land before the clock and server go.
        clock.advanceUntil([] { return false; }, 0.05);
        logs_.reset();
        resetSettings();
        configuration::ServerOption::setURLOverride(configuration::ServerOption::production, std::nullopt);
    }

    static void resetSettings() {
        kestro::SwaggerClientAPI::setToken(std::nullopt);
        kestro::SwaggerClientAPI::setCustomHeaders({});
        kestro::SwaggerClientAPI::setCredential(std::nullopt);
        kestro::SwaggerClientAPI::setReloginClosure(nullptr);
        kestro::SwaggerClientAPI::setInvalidCredentialsClosure(nullptr);
    }

    // The path is appended to the base path, which setup has redirected, so pass just the part
    // after it. By default a request needs a token and logs its body.
    template <class T>
    std::shared_ptr<kestro::SessionRequestBuilder<T>> builder(const std::string& method, const std::string& path,
                                                              std::optional<nlohmann::json> parameters = std::nullopt,
                                                              bool isBody = false, bool needsToken = true,
                                                              bool logBody = true,
                                                              std::optional<kestro::Headers> headers = std::nullopt) {
        return kestro::SwaggerClientAPI::builderFactory().makeBuilder<T>(
            method, kestro::SwaggerClientAPI::basePath() + path, std::move(parameters), isBody, needsToken, logBody,
            std::move(headers));
    }

    // Runs the request and pumps the main queue until it completes, then a little
    // longer so that a second completion would be seen.
    template <class T>
    Outcome<T> run(const std::shared_ptr<kestro::RequestBuilder<T>>& request) {
        // Shared with the callback, so a completion arriving after run has given up still writes
        // to live memory.
        auto outcome = std::make_shared<Outcome<T>>();
        request->execute([outcome](std::shared_ptr<kestro::Response<T>> response, std::optional<kestro::Error> error) {
            ++outcome->calls;
            outcome->onMainThread = outcome->onMainThread && foundation::RunLoop::isMainThread();
            outcome->response = std::move(response);
            outcome->error = std::move(error);
        });
        // A non-fatal check, since fatal ones cannot be used in a function that returns a value.
        // On a timeout the caller gets an outcome with 0 calls.
        EXPECT_TRUE(clock.advanceUntil([&] { return outcome->calls > 0; }, 300.0));
        clock.advanceUntil([] { return false; }, 0.05);
        return *outcome;
    }

    // Valid just between SetUp and TearDown, while the capture exists.
    std::vector<std::string> logLines() { return logs_->lines(); }
    bool logged(const std::string& text) { return logs_->contains(text); }

    // Members are destroyed in reverse order, so the clock outlives the server, and the sink
    // outlives the log capture that was given it.
    foundation::VirtualClock clock;
    velliq_test::LoopbackServer server;
    std::shared_ptr<foundation::MemorySink> sink = std::make_shared<foundation::MemorySink>();

private:
    std::optional<test_support::LogCapture> logs_;
};

}  // namespace kestro_test
