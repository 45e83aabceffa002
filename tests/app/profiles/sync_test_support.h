/*
 * Lets sync tests run without a network or real waiting. The fixture installs a scripted transport
 * in the client, points the server option at a fixed base URL and opens a cache in a fresh folder.
 * Each request then passes through send(), which records it and either answers at once from the
 * script or keeps it until release(). Tests move virtual time with pump() and settle(), and
 * TearDown drains pending work before it takes the pieces apart.
 */
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/profiles/dsp_parameters_cache.h"
#include "app/profiles/dsp_parameters_set.h"
#include "app/profiles/dsp_parameters_synchronizer.h"
#include "configuration/server_option.h"
#include "foundation/logging.h"
#include "foundation/run_loop.h"
#include "foundation/user_defaults.h"
#include "kestro_client/http_transport.h"
#include "kestro_client/swagger_client_api.h"
#include "support/isolated_defaults.h"
#include "support/log_capture.h"

namespace app_test {

using json = nlohmann::json;
using SyncError = app::DspParametersSynchronizerError;
using OptError = std::optional<SyncError>;

// SetUp makes this the server's URL and send() strips it again; a request to another address keeps
// its full URL as path and so misses routes scripted by path.
constexpr const char* kBaseURL = "http://backend.test/v0";

// An HTTP client with scripted answers per method and path. Routes can be held: their
// requests wait until released, so a test decides when the backend answers.
class ScriptedTransport : public kestro::HttpTransport {
public:
    struct Sent {
        std::string method;
        std::string path;   // without base URL and query
        std::string query;
        std::optional<std::string> body;
        kestro::Headers headers;
        // A request without a body gives a JSON null; a body that is not JSON makes parse() throw.
        json bodyJSON() const { return body ? json::parse(*body) : json(); }
    };
    struct Answer {
        long status = 200;
        std::string body = "{}";
    };

    // Replaces whatever was scripted for the route. Answers are used in order and the last one
    // repeats: with A and B, three requests get A, B, B. An empty list gives the 404 for
    // unscripted routes.
    void script(const std::string& method, const std::string& path, std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        scripts_[{method, path}] = std::deque<Answer>(answers.begin(), answers.end());
    }
    void hold(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex_);
        // Inserting does nothing when the route is already held, so requests waiting there are
        // kept.
        held_.insert({{method, path}, {}});
    }
    // Answers everything held on that route and stops holding it.
    void release(const std::string& method, const std::string& path) {
        // The waiting requests are moved out under the lock and answered after it is dropped,
        // because a completion may send again and would block on the same mutex. The route is
        // erased first, so such a follow-up is answered directly.
        std::vector<std::pair<kestro::HttpRequest, std::function<void(kestro::HttpResult)>>> waiting;
        {
            std::lock_guard lock(mutex_);
            auto it = held_.find({method, path});
            if (it == held_.end()) return;
            waiting = std::move(it->second);
            held_.erase(it);
        }
        // The answer is chosen now, not when the request came in, so a test can still change the
        // script while the route is held.
        for (auto& [request, done] : waiting) done(deliver(request, answer(method, path)));
    }
    std::size_t heldCount(const std::string& method, const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = held_.find({method, path});
        // A route that is not held and a held one with nothing waiting both give 0.
        return it == held_.end() ? 0 : it->second.size();
    }

    void send(kestro::HttpRequest request, std::function<void(kestro::HttpResult)> done) override {
        Sent sent;
        sent.method = request.method;
        // For example, the base URL followed by "/dsp_params/a/?x=1" becomes path "/dsp_params/a/"
        // and query "x=1". Scripts and holds are looked up by path alone, so the query does not
        // affect which answer is given.
        std::string rest = request.url.rfind(kBaseURL, 0) == 0 ? request.url.substr(std::string(kBaseURL).size()) : request.url;
        if (auto q = rest.find('?'); q != std::string::npos) {
            sent.query = rest.substr(q + 1);
            rest = rest.substr(0, q);
        }
        sent.path = rest;
        sent.body = request.body;
        sent.headers = request.headers;
        {
            std::lock_guard lock(mutex_);
            // Recorded before the hold check, so count() includes requests that are still waiting
            // for an answer.
            sent_.push_back(sent);
            auto it = held_.find({sent.method, sent.path});
            if (it != held_.end()) {
                it->second.emplace_back(std::move(request), std::move(done));
                return;
            }
        }
        // On a route that is not held, the completion runs before send() returns, on the caller's
        // thread and outside the lock.
        done(deliver(request, answer(sent.method, sent.path)));
    }

    // Returns a copy made under the lock, so sentLines() and count() can walk it without holding
    // the mutex.
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<std::string> sentLines() const {
        std::vector<std::string> lines;
        for (const auto& s : sent()) lines.push_back(s.method + " " + s.path);
        return lines;
    }
    std::size_t count(const std::string& method, const std::string& path) const {
        std::size_t n = 0;
        for (const auto& s : sent())
            if (s.method == method && s.path == path) ++n;
        return n;
    }

private:
    // As the real transport does: a body the request streams goes to its consumer as it
    // arrives (in small chunks here), and not into the response.
    static kestro::HttpResult deliver(const kestro::HttpRequest& request, kestro::HttpResult result) {
        auto& response = result.response;
        // The body stays in the response when there is no consumer, no response or nothing to
        // stream, or when the consumer's begin() turns this status down.
        if (!request.bodyConsumer || !response || response->body.empty() ||
            !request.bodyConsumer->begin(response->statusCode))
            return result;
        // A 16-byte body arrives as 7, 7 and 2 bytes, so a consumer has to cope with JSON values
        // split between chunks.
        constexpr std::size_t kChunk = 7;
        for (std::size_t at = 0; at < response->body.size(); at += kChunk)
            request.bodyConsumer->consume(response->body.data() + at, std::min(kChunk, response->body.size() - at));
        response->body.clear();
        // Tells a body that went to the consumer from one that was empty to begin with.
        response->bodyConsumed = true;
        return result;
    }

    kestro::HttpResult answer(const std::string& method, const std::string& path) {
        // A forgotten script shows up as a 404 with a telling message, not as a request that
        // hangs.
        Answer a{404, R"({"message": "not scripted"})"};
        {
            std::lock_guard lock(mutex_);
            auto it = scripts_.find({method, path});
            if (it != scripts_.end() && !it->second.empty()) {
                a = it->second.front();
                // The last answer is never removed, which is what makes it repeat.
                if (it->second.size() > 1) it->second.pop_front();
            }
        }
        kestro::HttpResponse response;
        response.statusCode = a.status;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = a.body;
        return kestro::HttpResult{response, std::nullopt};
    }

    using Route = std::pair<std::string, std::string>;
    // Guards the three containers below; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<Route, std::deque<Answer>> scripts_;
    // A key with an empty vector means that the route is held and nothing has arrived yet, so
    // presence of the key, not the vector's size, decides whether to hold.
    std::map<Route, std::vector<std::pair<kestro::HttpRequest, std::function<void(kestro::HttpResult)>>>> held_;
    std::vector<Sent> sent_;
};

// A backend set as JSON.
inline json genericSet(const std::string& id, const std::string& timestamp, const std::string& processing = "fb_comp_stereo",
                       double scaler = 0.5) {
    // Ids derive from the argument: "a" also gives "stable-a" and "Profile a". Both channels get
    // the same scaler.
    return json{{"id", id},
                {"stable_id", "stable-" + id},
                {"user_id", "user-1"},
                {"hearing_profile_id", "hp-1"},
                {"type", "GenericDspParameters"},
                {"optimization_algorithm_id", "xr_manual"},
                {"processing_algorithm_id", processing},
                {"name", "Profile " + id},
                {"is_default", false},
                {"timestamp", timestamp},
                {"parameters", {{"leftchannel-scaler", scaler}, {"rightchannel-scaler", scaler}}}};
}

inline std::shared_ptr<app::DspParametersSet> localSet(const std::string& id, double timestampSeconds,
                                                       std::optional<std::string> hearingProfileId = std::string("hp-1")) {
    using Fields = app::DspParametersSet::MetaFields;
    app::DspParametersSet::Meta meta;
    meta[std::string(app::DspParametersSet::key(Fields::name))] = std::string("Local " + id);
    meta[std::string(app::DspParametersSet::key(Fields::type))] = std::string("GenericDspParameters");
    // The cast drops any fraction of a second finer than the clock type of Date can hold.
    meta[std::string(app::DspParametersSet::key(Fields::timestamp))] = app::DspParametersSet::Date(
        std::chrono::duration_cast<app::DspParametersSet::Date::duration>(std::chrono::duration<double>(timestampSeconds)));
    meta[std::string(app::DspParametersSet::key(Fields::isDefault))] = true;
    meta[std::string(app::DspParametersSet::key(Fields::userId))] = std::string("user-1");
    // With no value the field is left out altogether, not stored as an empty string.
    if (hearingProfileId) meta[std::string(app::DspParametersSet::key(Fields::hearingProfileId))] = *hearingProfileId;
    app::DspParametersSet::Parameters parameters;
    // The key is picked by position, so which parameter carries 0.25 depends on the order of
    // allKeys().
    parameters.insert(app::DspParametersSetKey::allKeys().at(57), 0.25);
    return app::DspParametersSet::make(id, "stable-" + id, "xr_preset", "fb_comp_stereo", std::move(parameters),
                                       std::move(meta));
}

// The bytes count up from seed * 17 and wrap at 256: seed 3 gives 51 to 114. Different seeds give
// different first bytes, so their keys never coincide.
inline std::vector<std::uint8_t> testKey(std::uint8_t seed = 3) {
    std::vector<std::uint8_t> key(64);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 17 + i);
    return key;
}

// Virtual time, a scripted backend, captured log lines, a cache in a fresh folder and
// clean client settings and defaults around each test.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked first, because the lines below change user defaults, which must be the isolated
        // ones.
        ASSERT_TRUE(kIsolatedConfigHomeReady);
        // Process id and test name keep parallel runs and different tests apart; the removal below
        // clears what an earlier process with the same id may have left.
        directory = std::filesystem::temp_directory_path() /
                    ("velliq-sync-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(directory);
        configuration::ServerOption::setCurrent(configuration::ServerOption::production);
        ASSERT_TRUE(configuration::ServerOption::setURLOverride(configuration::ServerOption::production, kBaseURL));
        kestro::SwaggerClientAPI::setTransport(transport);
        kestro::SwaggerClientAPI::setToken("test-token");
        foundation::UserDefaults::standard().removeObject(app::DspParametersSynchronizer::SelectedProfileIdKey);
        // Capture starts before the cache is created, so lines logged while it opens are included.
        logs_.emplace(sink);
        cache = app::DspParametersCache::create(testKey(), app::DspParametersCache::defaultDatabaseName(), std::nullopt,
                                                directory);
    }

    void TearDown() override {
        // The synchronizer goes first and settle() follows while the transport and the cache still
        // exist, so late answers have somewhere to land. The folder is removed last, after the
        // cache is dropped.
        synchronizer.reset();
        settle();
        cache.reset();
        logs_.reset();
        kestro::SwaggerClientAPI::setTransport(nullptr);
        kestro::SwaggerClientAPI::setToken(std::nullopt);
        configuration::ServerOption::setURLOverride(configuration::ServerOption::production, std::nullopt);
        foundation::UserDefaults::standard().removeObject(app::DspParametersSynchronizer::SelectedProfileIdKey);
        std::filesystem::remove_all(directory);
    }

    // Gives false when the limit of virtual time passes before the condition holds, so callers
    // wrap it in an assertion.
    bool pump(const std::function<bool()>& until, double limit = 600.0) { return clock.advanceUntil(until, limit); }
    // Lets everything in flight land.
    void settle() { clock.advanceUntil([] { return false; }, 0.3); }
    bool idle() const { return !synchronizer || synchronizer->requestsQueue()->operationCount() == 0; }

    void scriptList(std::vector<json> sets) {
        // A single answer, so every reload gets this list until the route is scripted again.
        transport->script("GET", "/user/dsp_params/", {{200, json(std::move(sets)).dump()}});
    }
    // A synchroniser whose first reload has landed.
    void startSynchronizer() {
        synchronizer = app::DspParametersSynchronizer::create(cache);
        // The end of the reload is not enough: the request queue must be empty too, or leftover
        // operations would mix with those of the test.
        ASSERT_TRUE(pump([&] { return !synchronizer->isReloading() && idle(); }));
    }

    std::vector<std::string> logLines() { return logs_->lines(); }
    bool logged(const std::string& text) { return logs_->contains(text); }
    std::vector<std::string> cachedIds() {
        std::vector<std::string> ids;
        for (const auto& set : cache->allParametersSets()) ids.push_back(set->id());
        return ids;
    }
    std::optional<std::string> selectedId() {
        return foundation::UserDefaults::standard().stringForKey(app::DspParametersSynchronizer::SelectedProfileIdKey);
    }

    // Declared first, so it is destroyed after the cache and the synchronizer.
    foundation::VirtualClock clock;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<foundation::MemorySink> sink = std::make_shared<foundation::MemorySink>();
    std::filesystem::path directory;
    std::shared_ptr<app::DspParametersCache> cache;
    std::shared_ptr<app::DspParametersSynchronizer> synchronizer;

private:
    // Optional, so that capturing starts in SetUp and stops in TearDown and not with the fixture's
    // own lifetime.
    std::optional<test_support::LogCapture> logs_;
};

// Records every call of a completion.
struct Calls {
    // An entry without a value is a call that reported no error.
    std::vector<OptError> errors;
    std::vector<std::optional<std::string>> ids;
    std::vector<std::string> order;  // shared log of tagged calls
};

}  // namespace app_test
