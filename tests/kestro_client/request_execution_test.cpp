/*
 * Sends requests built by SwaggerClientAPI to a loopback HTTP server and checks what reached the
 * server, what the completion received and what was logged. A test registers an answer on server,
 * builds a request with builder and passes it to run, which returns an Outcome with the number of
 * completion calls, the response and the error. Tests that must act between the send and the
 * completion call execute themselves and move clock by hand. The token, headers and hooks are
 * static settings of SwaggerClientAPI, so a test sets them before the send they should affect.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/dispatch.h"
#include "foundation/user_defaults.h"
#include "kestro_client/client_fixture.h"
#include "kestro_client/http_transport.h"

#include <zlib.h>

using kestro::Empty;
using kestro::Error;
using kestro::SwaggerClientAPI;
using nlohmann::json;
using Json = nlohmann::json;

namespace {

// serveBody is a member because it registers a handler on the fixture's server;
// expectReadOrRefused looks only at the outcome it is given.
class RequestExecutionTest : public kestro_test::ClientTest {
protected:
    // Answers GET `path` with `body`: with a length, chunked, or gzipped with a length.
    void serveBody(const std::string& path, std::shared_ptr<std::string> body, bool chunked, bool compressed = false);
    // A body under its cap arrives whole (the JSON string less its quotes); one over it
    // is refused unread, saying the cap.
    static void expectReadOrRefused(const kestro_test::Outcome<Json>& outcome, bool accepted, std::size_t bytes,
                                    std::size_t capMiB);
};

// The handler is registered under /v0/thing/ but the builder gets /thing/, because it puts the
// base path, which ends in /v0, in front.
TEST_F(RequestExecutionTest, GetAnswerIsParsedWithStatusAndHeaders) {
    server.on("GET", "/v0/thing/", [](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_header("X-Trace", "abc");
        response.set_content(R"({"count": 3, "ratio": 0.5, "ok": true})", "application/json");
    });
    const auto outcome = run<Json>(builder<Json>("GET", "/thing/"));
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.onMainThread);
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->statusCode(), 200);
    EXPECT_EQ(outcome.response->header().at("X-Trace"), "abc");
    EXPECT_TRUE(outcome.response->body()["count"].is_number_integer());
    EXPECT_TRUE(outcome.response->body()["ratio"].is_number_float());
    EXPECT_TRUE(outcome.response->body()["ok"].is_boolean());
}

TEST_F(RequestExecutionTest, ParametersAreEncodedByMethodAndKind) {
    server.reply("GET", "/v0/p/", 200, "{}");
    server.reply("POST", "/v0/p/", 200, "{}");
    // nlohmann::json keeps object keys sorted, so n comes before name in the query expected below
    // although it is written second.
    const Json dictionary = {{"name", "a b"}, {"n", 2}};

    run<Json>(builder<Json>("GET", "/p/", dictionary, true));    // GET: query even with isBody
    run<Json>(builder<Json>("POST", "/p/", dictionary, true));   // JSON body
    // An array has no keys to make a query from, so it goes out as a JSON body even with isBody
    // false.
    run<Json>(builder<Json>("POST", "/p/", Json::array({{{"e", 1}}, {{"e", 2}}}), false));  // array
    run<Json>(builder<Json>("GET", "/p/"));                      // bare

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].query, "n=2&name=a%20b");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(Json::parse(requests[1].body), dictionary);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].query, "");
    EXPECT_EQ(requests[2].body, R"([{"e":1},{"e":2}])");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[3].query, "");
    EXPECT_EQ(requests[3].body, "");
}

// Empty text is not valid JSON and would fail to parse; for an Empty result both a 204 and a 200
// without a body must count as success.
TEST_F(RequestExecutionTest, EmptySuccessfulBodyCompletesAnEmptyResultRequest) {
    server.reply("DELETE", "/v0/user/", 204, "");
    server.reply("POST", "/v0/reset/", 200, "");
    for (const auto& [method, path] : {std::pair{"DELETE", "/user/"}, std::pair{"POST", "/reset/"}}) {
        SCOPED_TRACE(path);
        const auto outcome = run<Empty>(builder<Empty>(method, path, std::nullopt, true));
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.error);
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->body(), Empty{});
    }
}

// Follows the whole relogin path: the first send carries "old" and gets 401, the hook stores a new
// token and calls back without an error, and the same request goes out again and gets 200. The
// caller sees a single completion without an error.
TEST_F(RequestExecutionTest, ExpiredTokenRunsReloginAndResendsWithTheNewToken) {
    SwaggerClientAPI::setToken("old");
    server.replySequence("GET", "/v0/user/", {{401, R"({"message":"expired"})"}, {200, R"({"id":"u1"})"}});
    int hookCalls = 0;
    SwaggerClientAPI::setReloginClosure([&hookCalls](SwaggerClientAPI::ReloginCallback callback) {
        ++hookCalls;
        // Answers later, as a sign-in would.
        foundation::mainQueue().async([callback] {
            // The token has to be stored before the callback runs, because the callback releases
            // the resend, which takes the token current at that moment.
            SwaggerClientAPI::setToken("fresh");
            callback(std::nullopt);
        });
    });
    const auto outcome = run<Json>(builder<Json>("GET", "/user/"));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
    EXPECT_EQ(outcome.response->body()["id"], "u1");
    EXPECT_EQ(hookCalls, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer old");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer fresh");
    EXPECT_TRUE(logged("... Token expired"));
    EXPECT_TRUE(logged("... Done: Expired token succesfully handled, resending request"));
}

// No relogin closure is set, so the test also depends on none being left over from an earlier one.
// The server's message "expired" is not passed on: a 401 for a request that needs a token gives an
// empty userInfo.
TEST_F(RequestExecutionTest, ExpiredTokenWithoutHookFailsWith401AndNoUserInfo) {
    server.reply("GET", "/v0/user/", 401, R"({"message":"expired"})");
    const auto outcome = run<Json>(builder<Json>("GET", "/user/"));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kestro::KestroErrorDomain);
    EXPECT_EQ(outcome.error->code, 401);
    EXPECT_TRUE(outcome.error->userInfo.empty());
    int errorLines = 0;
    for (const auto& message : sink->messages()) {
        if (message.level == foundation::LogLevel::Error) {
            ++errorLines;
            EXPECT_NE(message.message.find("... Failed: Token expired but handler is not set"), std::string::npos);
            EXPECT_EQ(message.function, "processRequest(_:_:_:)");
        }
    }
    EXPECT_EQ(errorLines, 1);
}

// The hook may answer before it returns, as here. Its error reaches the caller in place of the
// 401, with domain and code unchanged, and nothing is sent again.
TEST_F(RequestExecutionTest, ReloginErrorReachesTheCaller) {
    server.reply("GET", "/v0/user/", 401, "{}");
    SwaggerClientAPI::setReloginClosure([](SwaggerClientAPI::ReloginCallback callback) {
        callback(Error("AccountError", 7, {{Error::kLocalizedDescriptionKey, "no stored credentials"}}));
    });
    const auto outcome = run<Json>(builder<Json>("GET", "/user/"));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, "AccountError");
    EXPECT_EQ(outcome.error->code, 7);
    EXPECT_TRUE(logged("... Failed to handle expired token with error: no stored credentials"));
    EXPECT_EQ(server.requestCount(), 1u);
}

// The server keeps answering 401 while the hook keeps reporting success, which would go round for
// ever without a limit. With a limit of n the hook runs n times and the server sees n + 1
// requests: the first send and one resend per hook run.
TEST_F(RequestExecutionTest, ResendsAfterReloginAreLimited) {
    server.reply("GET", "/v0/user/", 401, "{}");
    int hookCalls = 0;
    SwaggerClientAPI::setReloginClosure([&hookCalls](SwaggerClientAPI::ReloginCallback callback) {
        ++hookCalls;
        callback(std::nullopt);
    });
    const auto outcome = run<Json>(builder<Json>("GET", "/user/"));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 401);
    EXPECT_TRUE(outcome.error->userInfo.empty());
    EXPECT_EQ(hookCalls, SwaggerClientAPI::kReloginResendLimit);
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(SwaggerClientAPI::kReloginResendLimit + 1));
}

TEST_F(RequestExecutionTest, ReloginThatNeverAnswersTimesOutAndALateAnswerIsIgnored) {
    server.reply("GET", "/v0/user/", 401, "{}");
    SwaggerClientAPI::ReloginCallback pending;
    SwaggerClientAPI::setReloginClosure([&pending](SwaggerClientAPI::ReloginCallback callback) { pending = callback; });
    // execute is called directly because the state has to be checked before the completion comes.
    // The completion shares ownership of outcome, so a late call still finds it valid.
    auto outcome = std::make_shared<kestro_test::Outcome<Json>>();
    builder<Json>("GET", "/user/")->execute([outcome](auto response, auto error) {
        ++outcome->calls;
        outcome->response = response;
        outcome->error = error;
    });
    ASSERT_TRUE(clock.advanceUntil([&] { return static_cast<bool>(pending); }, 100.0));
    // Brackets the timeout: one short of it nothing may have completed, and the further 2 take the
    // clock to one past it, where the completion must have run.
    clock.advance(SwaggerClientAPI::kReloginCallbackTimeout - 1);
    EXPECT_EQ(outcome->calls, 0);
    clock.advance(2);
    ASSERT_EQ(outcome->calls, 1);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 401);
    pending(std::nullopt);
    // The condition cannot become true, so this just lets time pass in which a wrong resend or
    // second completion would show up.
    clock.advanceUntil([] { return false; }, 0.2);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(server.requestCount(), 1u);
}

// The hook has to finish before the caller learns of the 403, and order records that sequence. The
// server's "nope" is dropped, so userInfo stays empty.
TEST_F(RequestExecutionTest, ForbiddenRunsTheInvalidCredentialsHookThenFails) {
    server.reply("GET", "/v0/user/", 403, R"({"message":"nope"})");
    std::vector<std::string> order;
    SwaggerClientAPI::setInvalidCredentialsClosure([&order] { order.push_back("hook"); });
    auto request = builder<Json>("GET", "/user/");
    auto outcome = std::make_shared<kestro_test::Outcome<Json>>();
    request->execute([outcome, &order](auto, auto error) {
        order.push_back("completion");
        ++outcome->calls;
        outcome->error = error;
    });
    ASSERT_TRUE(clock.advanceUntil([&] { return outcome->calls > 0; }, 300.0));
    EXPECT_EQ(order, (std::vector<std::string>{"hook", "completion"}));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 403);
    EXPECT_TRUE(outcome->error->userInfo.empty());
    EXPECT_TRUE(logged("... Forbidden (invalid credentials)"));
    EXPECT_TRUE(logged("... Handling invalid credentials..."));
}

// The server's message is used when the body is an object whose message is a string. [] and {}
// have none and {"message": 12} holds a number, so those three give "unknown".
TEST_F(RequestExecutionTest, ErrorAnswersCarryTheServerMessageOrUnknown) {
    struct Case {
        int status;
        const char* body;
        // With false, 401 and 403 are plain errors that keep the server's message; with true they
        // start the relogin and invalid credentials handling tested above.
        bool needsToken;
        const char* description;
    };
    const Case cases[] = {
        {404, R"({"message": "Not found"})", true, "Not found"},
        {500, "[]", true, "unknown"},
        {404, "{}", true, "unknown"},
        {400, R"({"message": 12})", true, "unknown"},
        {401, R"({"message": "bad password"})", false, "bad password"},
        {403, R"({"message": "locked"})", false, "locked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        server.reply("POST", "/v0/e/", c.status, c.body);
        const auto outcome = run<Json>(builder<Json>("POST", "/e/", Json::object(), true, c.needsToken));
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, kestro::KestroErrorDomain);
        EXPECT_EQ(outcome.error->code, c.status);
        EXPECT_EQ(outcome.error->localizedDescription(), c.description);
    }
}

// A body that cannot be parsed decides the result before the status does, so HTML under a 401 ends
// as responseSerializationFailed and starts no relogin.
TEST_F(RequestExecutionTest, NonJSONBodyPassesTheParseErrorAndRunsNoHook) {
    int hookCalls = 0;
    SwaggerClientAPI::setReloginClosure([&hookCalls](SwaggerClientAPI::ReloginCallback callback) {
        ++hookCalls;
        callback(std::nullopt);
    });
    for (int status : {401, 500, 200}) {
        SCOPED_TRACE(status);
        server.reply("GET", "/v0/html/", status, "<html>oops</html>", "text/html");
        const auto outcome = run<Json>(builder<Json>("GET", "/html/"));
        ASSERT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, kestro::HTTPClientErrorDomain);
        EXPECT_EQ(outcome.error->code, static_cast<int>(kestro::HTTPClientErrorCode::responseSerializationFailed));
    }
    EXPECT_EQ(hookCalls, 0);
    EXPECT_TRUE(logged("... Done: Request failed"));
}

// One name that is not UTF-8 made the whole list unreadable, so a first sign-in
// showed no profiles at all.
TEST_F(RequestExecutionTest, ABodyWithTextThatIsNotUtf8IsReadWithReplacementCharacters) {
    // \xE9 is é in Latin-1 but an incomplete sequence in UTF-8. A hex digit placed right after it
    // would be read as part of the escape.
    server.reply("GET", "/v0/list/", 200, "[{\"name\": \"Caf\xE9\"}, {\"name\": \"Music\"}]");
    const auto outcome = run<Json>(builder<Json>("GET", "/list/"));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.response);
    const auto& body = outcome.response->body();
    ASSERT_TRUE(body.is_array());
    ASSERT_EQ(body.size(), 2u);
    // The one bad byte becomes U+FFFD, which takes the three bytes EF BF BD in UTF-8.
    EXPECT_EQ(body[0]["name"], "Caf\xEF\xBF\xBD");
    EXPECT_EQ(body[1]["name"], "Music");
    EXPECT_TRUE(logged("1 bytes that are not UTF-8"));
}

TEST_F(RequestExecutionTest, TransportFailureReachesTheCaller) {
    // Gets an address where nothing listens: a server is started, its URL noted, and the inner
    // block destroys it before the send. builder is not used, as it would put the running server's
    // base path in front.
    std::string deadURL;
    {
        velliq_test::LoopbackServer gone;
        deadURL = gone.baseURL() + "/v0/x/";
    }
    const auto outcome = run<Json>(SwaggerClientAPI::builderFactory().makeBuilder<Json>("GET", deadURL, std::nullopt, false));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kestro::HTTPClientErrorDomain);
    EXPECT_EQ(outcome.error->code, static_cast<int>(kestro::HTTPClientErrorCode::transportFailed));
}

// A JSON string of exactly `bytes` bytes.
std::string jsonStringOfSize(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'a') + "\""; }

// Packs a string into one gzip stream. Adding 16 to the window bits of 15 makes zlib write the
// gzip header and trailer that Content-Encoding: gzip announces. deflateBound gives the largest
// size the output can reach, so one deflate call with Z_FINISH is enough, and the unused end is
// cut off afterwards.
std::string gzipped(const std::string& plain) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One row of the 16 MiB cap table. bytes counts the JSON text with its quotes and before packing,
// so a compressed row is far smaller on the wire.
struct BodyCase {
    const char* label;
    std::size_t bytes;
    enum Framing { withLength, chunked, compressed } framing;
    bool accepted;
};

// Bodies are read up to 16 MiB however they are framed; beyond that the transfer
// stops with a clear error instead of filling memory.
// Sends `body` in 64 KiB chunks without a length, as a streaming server does.
httplib::ContentProviderWithoutLength chunksOf(std::shared_ptr<std::string> body) {
    // The provider holds its own reference to body, which keeps the bytes alive for as long as the
    // transfer may ask for them.
    return [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        // The last chunk is whatever is left: 16 MiB and one byte go out as 256 full chunks and a
        // chunk of one byte.
        const std::size_t n = std::min<std::size_t>(64 * 1024, body->size() - offset);
        return sink.write(body->data() + offset, n);
    };
}

// Sets the header for a packed body but packs nothing: with compressed true the caller must
// already have gzipped *body.
void RequestExecutionTest::serveBody(const std::string& path, std::shared_ptr<std::string> body, bool chunked,
                                     bool compressed) {
    server.on("GET", path, [body, chunked, compressed](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        if (compressed) response.set_header("Content-Encoding", "gzip");
        if (chunked)
            response.set_chunked_content_provider("application/json", chunksOf(body));
        else
            response.set_content(*body, "application/json");
    });
}

void RequestExecutionTest::expectReadOrRefused(const kestro_test::Outcome<Json>& outcome, bool accepted,
                                               std::size_t bytes, std::size_t capMiB) {
    ASSERT_EQ(outcome.calls, 1);
    if (accepted) {
        ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
        EXPECT_EQ(outcome.response->body().get<std::string>().size(), bytes - 2);
        return;
    }
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, kestro::HTTPClientErrorDomain);
    EXPECT_EQ(outcome.error->code, static_cast<int>(kestro::HTTPClientErrorCode::transportFailed));
    // The text names the cap in whole MiB, so the check fits caps that are a multiple of 1 MiB.
    EXPECT_EQ(outcome.error->localizedDescription(),
              "The server's answer is larger than " + std::to_string(capMiB) + " MiB; it was not read");
}

TEST_F(RequestExecutionTest, ResponseBodiesAreCappedAt16MiBHoweverSent) {
    constexpr std::size_t kCap = kestro::kMaximumResponseBodyBytes;
    // The loop passes a literal 16 to expectReadOrRefused, so a changed constant has to stop the
    // test here.
    ASSERT_EQ(kCap, 16u * 1024 * 1024);
    // The cap is inclusive: 16777216 bytes are accepted and 16777217 refused. A plain body gives
    // its excess away in the length, a chunked one only while being read, and a packed one only
    // when the unpacked bytes are counted.
    const BodyCase cases[] = {
        {"exactly the cap", kCap, BodyCase::withLength, true},
        {"one byte over, with a length", kCap + 1, BodyCase::withLength, false},
        {"one byte over, chunked", kCap + 1, BodyCase::chunked, false},
        {"far over, chunked", 4 * kCap, BodyCase::chunked, false},
        {"small on the wire, over once unpacked", kCap + 1, BodyCase::compressed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto body = std::make_shared<std::string>(jsonStringOfSize(c.bytes));
        // A run of equal letters packs to a tiny fraction of its size, so the length sent is far
        // below the cap.
        if (c.framing == BodyCase::compressed) *body = gzipped(*body);
        serveBody("/v0/big/", body, c.framing == BodyCase::chunked, c.framing == BodyCase::compressed);
        const auto outcome = run<Json>(builder<Json>("GET", "/big/", std::nullopt, false, false, false));
        expectReadOrRefused(outcome, c.accepted, c.bytes, 16);
    }
}

// A request's own cap (the profile list's, say) replaces the 16 MiB one, both ways.
TEST_F(RequestExecutionTest, ARequestsOwnCapReplacesTheDefault) {
    constexpr std::size_t kMiB = 1024 * 1024;
    struct CapCase {
        const char* label;
        std::size_t cap;
        std::size_t bytes;
        bool chunked;
        bool accepted;
    };
    // The row beyond the default shows that the caps are not combined by taking the smaller: 16
    // MiB and one byte must be accepted under 24 MiB.
    const CapCase cases[] = {
        {"smaller cap, exactly it", kMiB, kMiB, false, true},
        {"smaller cap, one byte over with a length", kMiB, kMiB + 1, false, false},
        {"smaller cap, one byte over chunked", kMiB, kMiB + 1, true, false},
        {"larger cap, beyond the default", 24 * kMiB, kestro::kMaximumResponseBodyBytes + 1, true, true},
        {"larger cap, beyond it", 24 * kMiB, 24 * kMiB + 1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto body = std::make_shared<std::string>(jsonStringOfSize(c.bytes));
        serveBody("/v0/sized/", body, c.chunked);
        auto request = builder<Json>("GET", "/sized/", std::nullopt, false, false, false);
        request->maximumResponseBytes = c.cap;
        expectReadOrRefused(run<Json>(request), c.accepted, c.bytes, c.cap / kMiB);
    }
}

TEST_F(RequestExecutionTest, UnusableURLOrMethodFailsWithoutSendingAndOnTheMainQueue) {
    // Only the first pair spells out its type; the bare braces take the same one. Methods are
    // matched by case, so "get" is refused like the unknown "FETCH", even with a usable URL.
    for (const auto& [method, url] : {std::pair<std::string, std::string>{"GET", "not a url"},
                                      {"get", server.baseURL() + "/v0/x/"},
                                      {"FETCH", server.baseURL() + "/v0/x/"}}) {
        SCOPED_TRACE(method + " " + url);
        auto request = SwaggerClientAPI::builderFactory().makeBuilder<Json>(method, url, std::nullopt, false);
        int calls = 0;
        request->execute([&calls](auto, auto error) {
            ++calls;
            EXPECT_TRUE(error);
            EXPECT_TRUE(foundation::RunLoop::isMainThread());
        });
        EXPECT_EQ(calls, 0);  // never inside execute
        // Delivers the queued completion. This must happen within the pass, because the completion
        // refers to calls, a local of the loop body.
        clock.runPending();
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RequestExecutionTest, EventUploadsLogNoSendingOrProcessingLines) {
    server.reply("POST", "/v0/events/", 200, "{}");
    // The flags are the same as in LogBodyFalseKeepsBodiesOutOfTheLog, where the Sending line is
    // still expected, so logBody false alone does not explain the silence.
    run<Empty>(builder<Empty>("POST", "/events/", Json::array({{{"event_type", "x"}}}), true, true, false));
    for (const auto& line : logLines()) {
        EXPECT_EQ(line.find("Sending"), std::string::npos) << line;
        EXPECT_EQ(line.find("Processing"), std::string::npos) << line;
    }
    server.reply("POST", "/v0/events/", 400, R"({"message":"rejected"})");
    const auto failed = run<Empty>(builder<Empty>("POST", "/events/", Json::array(), true, true, false));
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->localizedDescription(), "rejected");
    EXPECT_TRUE(logged("... Done: Error JSON response parsed"));
}

TEST_F(RequestExecutionTest, HeadersChangedBetweenBuildingAndSendingGoOutWithTheirNewValues) {
    server.reply("GET", "/v0/h/", 200, "{}");
    SwaggerClientAPI::modifyCustomHeaders([](kestro::Headers& headers) { headers["X-Shared"] = "at-build"; });
    // At this point X-Shared is "at-build" and no token is set. The token and the custom headers
    // are read again at the send, so "at-send" replaces the earlier value, while X-Own, given to
    // this request alone, is kept.
    auto request = builder<Json>("GET", "/h/", std::nullopt, false, true, true, kestro::Headers{{"X-Own", "mine"}});
    EXPECT_EQ(request->headers.count("Authorization"), 0u);
    SwaggerClientAPI::setToken("late");
    SwaggerClientAPI::modifyCustomHeaders([](kestro::Headers& headers) { headers["X-Shared"] = "at-send"; });
    run<Json>(request);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer late");
    EXPECT_EQ(requests[0].header("X-Shared"), "at-send");
    EXPECT_EQ(requests[0].header("X-Own"), "mine");
    EXPECT_FALSE(requests[0].header("User-Agent").empty());
}

TEST_F(RequestExecutionTest, TokenIsNotSentAfterAnotherProcessSwitchedTheEnvironment) {
    using configuration::ServerOption;
    server.reply("GET", "/v0/h/", 200, "{}");
    // Staging is pointed at the same server as production, so the requests of both environments
    // land in one list.
    ASSERT_TRUE(ServerOption::setURLOverride(ServerOption::staging, server.baseURL() + "/v0"));
    // Removes the override when the test ends, also when a failed ASSERT leaves it early.
    struct ClearStaging {
        ~ClearStaging() { ServerOption::setURLOverride(ServerOption::staging, std::nullopt); }
    } clearStaging;
    SwaggerClientAPI::setToken("prod-token");
    // What another process's write looks like here: the defaults change, no notification.
    auto writeBehindTheBack = [](ServerOption option) {
        // Goes around setCurrent, so the client can notice the switch only by reading the defaults
        // again when it sends.
        foundation::UserDefaults::standard().set(ServerOption::kDefaultsKey,
                                                 foundation::Value(static_cast<std::int64_t>(option.rawValue())));
    };
    writeBehindTheBack(ServerOption::staging);
    // Staging comes first, twice, with the production token, so no header is sent. Back in
    // production the same token is still held and goes out, and the last send uses a token set
    // under staging.
    run<Json>(builder<Json>("GET", "/h/"));
    run<Json>(builder<Json>("GET", "/h/"));
    writeBehindTheBack(ServerOption::production);
    run<Json>(builder<Json>("GET", "/h/"));
    writeBehindTheBack(ServerOption::staging);
    SwaggerClientAPI::setToken("staging-token");
    run<Json>(builder<Json>("GET", "/h/"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[1].header("Authorization"), "");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer prod-token");
    EXPECT_EQ(requests[3].header("Authorization"), "Bearer staging-token");
    int warnings = 0;
    for (const auto& line : logLines()) {
        // The comparison adds 0 or 1. The token was withheld twice but one warning is expected, so
        // the same mismatch is not reported again.
        warnings += line.find("Not sending the bearer token: it was issued for Production, the current "
                              "environment is Staging") != std::string::npos;
    }
    EXPECT_EQ(warnings, 1);
}

// Each secret value contains SECRET and a digit, so one search finds them all and a failure shows
// which one leaked. They sit in the answer, the request body and the query.
TEST_F(RequestExecutionTest, VerboseLogsNeverShowSecrets) {
    server.reply("POST", "/v0/auth/login/", 200,
                 R"({"token": "tok-SECRET1", "refresh_token": "ref-SECRET2", "user": {"id": "u"}})");
    const Json login = {{"email", "a@b.c"}, {"password", "pw-SECRET3"}, {"client_secret", "cs-SECRET4"}};
    run<Json>(builder<Json>("POST", "/auth/login/", login, true, false, true));
    server.reply("GET", "/v0/q/", 200, "{}");
    run<Json>(builder<Json>("GET", "/q/", Json{{"token", "q-SECRET5"}}, false));
    bool sawBody = false;
    bool sawResponse = false;
    for (const auto& line : logLines()) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        sawBody = sawBody || line.rfind("Body:\n", 0) == 0;
        sawResponse = sawResponse || line.rfind("Response:\n", 0) == 0;
    }
    EXPECT_TRUE(sawBody);
    EXPECT_TRUE(sawResponse);
    EXPECT_TRUE(logged("a@b.c"));
}

TEST_F(RequestExecutionTest, LogBodyFalseKeepsBodiesOutOfTheLog) {
    server.reply("POST", "/v0/quiet/", 200, R"({"a": 1})");
    run<Json>(builder<Json>("POST", "/quiet/", Json{{"b", 2}}, true, true, false));
    for (const auto& line : logLines()) {
        EXPECT_NE(line.rfind("Body:", 0), 0u) << line;
        EXPECT_NE(line.rfind("Response:", 0), 0u) << line;
    }
    EXPECT_TRUE(logged("Sending POST request to URL " + server.baseURL() + "/v0/quiet/..."));
    EXPECT_TRUE(logged("... Done: Successful JSON response parsed"));
}

// The body is valid JSON, but a string where a double is wanted. The 500 stands for the failed
// decoding; the server itself answered 200.
TEST_F(RequestExecutionTest, ABodyThatDoesNotDecodeFailsWith500) {
    server.reply("GET", "/v0/n/", 200, R"("text")");
    const auto outcome = run<double>(builder<double>("GET", "/n/"));
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 500);
    EXPECT_EQ(outcome.error->localizedDescription(),
              R"(Source "text" is not convertible to type Double: Maybe swagger file is insufficient)");
}

TEST_F(RequestExecutionTest, RequestsFromWorkerThreadsCompleteOnTheMainThread) {
    server.reply("GET", "/v0/w/", 200, "{}");
    foundation::SerialQueue worker("test-worker");
    std::atomic<int> calls{0};
    std::atomic<bool> allOnMain{true};
    constexpr int kRequests = 6;
    for (int i = 0; i < kRequests; ++i) {
        worker.async([&, i] {
            SwaggerClientAPI::setToken("t" + std::to_string(i));  // settings raced against sends
            auto request = builder<Json>("GET", "/w/");
            // request goes out of scope once execute returns, so the send must not rely on the
            // caller keeping it. allOnMain is written before calls, so it is final when calls
            // reaches 6.
            request->execute([&](auto, auto error) {
                EXPECT_FALSE(error);
                if (!foundation::RunLoop::isMainThread()) allOnMain = false;
                ++calls;
            });
        });
    }
    ASSERT_TRUE(clock.advanceUntil([&] { return calls.load() == kRequests; }, 300.0));
    EXPECT_TRUE(allOnMain.load());
    // An empty job on the serial queue returns after the earlier jobs have ended, so none of them
    // still uses the captured locals.
    worker.sync([] {});
}

}  // namespace
