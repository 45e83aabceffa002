#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestro_client/client_fixture.h"
#include "kestro_client/apis/endpoint.h"
#include "kestro_client/http_transport.h"
#include "kestro_client/session_request_builder.h"

namespace kestro_test {

// Records every request and answers it at once with the scripted status and body.
class RecordingTransport : public kestro::HttpTransport {
public:
    void send(kestro::HttpRequest request, std::function<void(kestro::HttpResult)> done) override {
        kestro::HttpResponse response;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            response.statusCode = status_;
            response.body = body_;
        }
        response.headers = {{"Content-Type", "application/json"}};
        done(kestro::HttpResult{response, std::nullopt});
    }

    void answer(long status, std::string body) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<kestro::HttpRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<kestro::HttpRequest> requests_;
    long status_ = 200;
    std::string body_ = "{}";
};

// What a builder form produced, with the result type erased.
struct Built {
    std::string method;
    std::string URLString;
    bool isSessionBuilder = false;
    bool isBody = false;
    bool needsToken = false;
    bool logBody = false;
    kestro::Headers headers;
    // Runs the builder; the callback gets the error, if any.
    std::function<void(std::function<void(std::optional<kestro::Error>)>)> execute;
};

template <class T>
Built erase(const std::shared_ptr<kestro::RequestBuilder<T>>& builder) {
    Built built;
    built.method = builder->method;
    built.URLString = builder->URLString;
    built.isBody = builder->isBody;
    built.headers = builder->headers;
    if (auto session = std::dynamic_pointer_cast<kestro::SessionRequestBuilder<T>>(builder)) {
        built.isSessionBuilder = true;
        built.needsToken = session->needsToken;
        built.logBody = session->logBody;
    }
    built.execute = [builder](std::function<void(std::optional<kestro::Error>)> done) {
        builder->execute([done](std::shared_ptr<kestro::Response<T>>, std::optional<kestro::Error> error) {
            done(std::move(error));
        });
    };
    return built;
}

// One endpoint as a table row: its builder form, its completion form and what goes out.
struct EndpointCase {
    std::string name;
    std::function<Built()> build;
    // Calls the completion form; `done` is called from its completion with the error.
    std::function<void(std::function<void(std::optional<kestro::Error>)> done)> call;
    std::string method;
    std::string path;   // after the base URL, without the query
    std::string query;  // as sent, "" for none
    std::optional<nlohmann::json> body;  // none: no body at all
    bool isBody;
    bool needsToken;
    bool logBody;
    std::string answer = "{}";  // 200 body that decodes into the endpoint's result
    // Largest answer the transport is told to read.
    std::size_t maximumResponseBytes = kestro::kMaximumResponseBodyBytes;
};

inline std::ostream& operator<<(std::ostream& out, const EndpointCase& c) { return out << c.name; }

// Client settings, a recording transport and the base URL of the production environment.
class EndpointTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        kestro::SwaggerClientAPI::setTransport(transport);
    }
    void TearDown() override {
        ClientTest::TearDown();
        kestro::SwaggerClientAPI::setTransport(nullptr);
    }

    std::string base() const { return server.baseURL() + "/v0"; }

    static std::string pathOf(const std::string& url) { return url.substr(0, url.find('?')); }
    static std::string queryOf(const std::string& url) {
        const auto at = url.find('?');
        return at == std::string::npos ? "" : url.substr(at + 1);
    }

    // Pumps the main queue until `flag` is set (and a little more for a second call).
    void pumpUntil(const std::function<bool()>& flag) {
        EXPECT_TRUE(clock.advanceUntil(flag, 60.0));
        clock.advanceUntil([] { return false; }, 0.02);
    }

    // Checks the builder form's flags and what both forms send.
    void checkEndpoint(const EndpointCase& c) {
        SCOPED_TRACE(c.name);
        transport->answer(200, c.answer);
        transport->clear();

        const Built built = c.build();
        EXPECT_TRUE(built.isSessionBuilder);
        EXPECT_EQ(built.method, c.method);
        EXPECT_EQ(pathOf(built.URLString), base() + c.path);
        EXPECT_EQ(built.isBody, c.isBody);
        EXPECT_EQ(built.needsToken, c.needsToken);
        EXPECT_EQ(built.logBody, c.logBody);

        int builderCalls = 0;
        std::optional<kestro::Error> builderError;
        built.execute([&](std::optional<kestro::Error> error) {
            ++builderCalls;
            builderError = std::move(error);
        });
        pumpUntil([&] { return builderCalls > 0; });
        EXPECT_EQ(builderCalls, 1);
        EXPECT_FALSE(builderError) << builderError->localizedDescription();

        int calls = 0;
        std::optional<kestro::Error> callError;
        bool onMain = false;
        c.call([&](std::optional<kestro::Error> error) {
            ++calls;
            onMain = foundation::RunLoop::isMainThread();
            callError = std::move(error);
        });
        pumpUntil([&] { return calls > 0; });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(onMain);
        EXPECT_FALSE(callError) << callError->localizedDescription();

        const auto requests = transport->requests();
        ASSERT_EQ(requests.size(), 2u) << "builder form and completion form each send once";
        for (const auto& request : requests) {
            EXPECT_EQ(request.method, c.method);
            EXPECT_EQ(pathOf(request.url), base() + c.path);
            EXPECT_EQ(queryOf(request.url), c.query);
            EXPECT_EQ(request.maximumResponseBytes, c.maximumResponseBytes);
            if (c.body) {
                ASSERT_TRUE(request.body.has_value());
                EXPECT_EQ(nlohmann::json::parse(*request.body), *c.body);
            } else {
                EXPECT_TRUE(!request.body || request.body->empty()) << *request.body;
            }
        }
    }

    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

// Adapters from each completion shape to "done(error)".
using Done = std::function<void(std::optional<kestro::Error>)>;
template <class M>
kestro::ModelCompletion<M> modelDone(Done done) {
    return [done](std::shared_ptr<M>, std::optional<kestro::Error> error) { done(std::move(error)); };
}
template <class M>
kestro::ListCompletion<M> listDone(Done done) {
    return [done](std::optional<std::vector<std::shared_ptr<M>>>, std::optional<kestro::Error> error) {
        done(std::move(error));
    };
}

}  // namespace kestro_test
