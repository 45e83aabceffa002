// What the local backend does with hostile or careless clients: deep or huge
// bodies however framed, slow and surplus connections, racing writes, pages in a
// browser reaching its test controls, and ids of other users' data.
#include "support/dev_backend_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::json;
using test_support::DevBackendOptions;
using test_support::DevBackendProcess;

constexpr const char* kEmail = "a@b.c";
constexpr const char* kPassword = "pw-Secret-123";
constexpr std::size_t kMiB = 1024 * 1024;

// A plain TCP connection to the server, for what httplib's client will not send.
// Every wait is bounded (poll with a limit), never asserted on.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False once the server stopped taking bytes (closed, reset, or no room for 10 s).
  bool send_all(std::string_view data) {
    while (!data.empty()) {
      pollfd pfd{fd_, POLLOUT, 0};
      if (::poll(&pfd, 1, 10000) <= 0 || (pfd.revents & (POLLERR | POLLHUP))) return false;
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      sent_ += static_cast<std::size_t>(n);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::size_t sent() const { return sent_; }

  // What arrives until the server closes or `limit_ms` pass without a byte.
  std::string read_until_closed(int limit_ms = 10000) {
    std::string out;
    char buffer[4096];
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, limit_ms) <= 0) {
        timed_out_ = true;
        return out;
      }
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  bool timed_out() const { return timed_out_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool timed_out_ = false;
  std::size_t sent_ = 0;
};

std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

class DevBackendLimitsTest : public ::testing::Test {
 protected:
  explicit DevBackendLimitsTest(std::vector<std::string> args = {}) {
    DevBackendOptions options;
    options.seed_users.push_back(std::string(kEmail) + ":" + kPassword);
    options.extra_args = std::move(args);
    backend_ = std::make_unique<DevBackendProcess>(std::move(options));
    client_ = std::make_unique<httplib::Client>(backend_->host(), backend_->port());
    client_->set_read_timeout(std::chrono::seconds(30));
  }

  httplib::Headers bearer(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }
  httplib::Headers admin_headers() const {
    return {{DevBackendProcess::kAdminTokenHeader, backend_->admin_token()}};
  }
  static httplib::Headers events_auth() {
    return {{"X-XR-Client-Auth", DevBackendProcess::client_auth_header()}};
  }

  std::string login(const std::string& email = kEmail, const std::string& password = kPassword) {
    auto res = client_->Post("/v0/auth/login/", json{{"email", email}, {"password", password}}.dump(),
                             "application/json");
    EXPECT_TRUE(res && res->status == 200);
    return res ? json::parse(res->body).value("token", "") : "";
  }

  bool server_answers() {
    httplib::Client probe(backend_->host(), backend_->port());
    probe.set_read_timeout(std::chrono::seconds(30));
    auto res = probe.Get("/v0/version/");
    return res && res->status == 200;
  }

  std::size_t set_count(const std::string& token) {
    auto res = client_->Get("/v0/user/dsp_params/", bearer(token));
    return res && res->status == 200 ? json::parse(res->body).size() : 0;
  }

  std::unique_ptr<DevBackendProcess> backend_;
  std::unique_ptr<httplib::Client> client_;
};

// 100,000 nested arrays took the server down: parsing and dumping recurse per level.
TEST_F(DevBackendLimitsTest, DeeplyNestedBodiesAreRefusedAndTheServerStaysUp) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string event = R"([{"event_id":1,"event_type":"Deep","event_properties":)" + deep + "}]";
  auto res = client_->Post("/v0/events/", events_auth(), event, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_NE(res->body.find("nests deeper than 64 levels"), std::string::npos) << res->body;
  EXPECT_TRUE(server_answers());

  // Brackets inside strings are text, and ordinary nesting is fine.
  const std::string shallow = R"([{"event_id":2,"event_type":"[[[[","event_properties":{"a":[[[1]]]}}])";
  auto ok = client_->Post("/v0/events/", events_auth(), shallow, "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
}

TEST_F(DevBackendLimitsTest, BodiesOverTheCapAreRefusedHoweverTheyAreSent) {
  const std::string token = login();
  const std::size_t before = set_count(token);

  // With a length: refused from the header.
  const std::string name(9 * kMiB, 'n');
  auto declared = client_->Post("/v0/user/dsp_params/", bearer(token), json{{"name", name}}.dump(),
                                "application/json");
  if (declared) {
    EXPECT_EQ(declared->status, 413);
  }

  // In chunks: 60 MB went in whole, and a 10 MB name was stored.
  for (const std::size_t total : {10 * kMiB, 60 * kMiB}) {
    SCOPED_TRACE(total);
    RawConnection raw(backend_->port());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send_all("POST /v0/user/dsp_params/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Bearer " + token +
                             "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    const std::string piece(64 * 1024, 'n');
    bool open = raw.send_all(chunk(R"({"name":")"));
    while (open && raw.sent() < total) open = raw.send_all(chunk(piece));
    if (open) open = raw.send_all(chunk(R"("})") + "0\r\n\r\n");
    const std::string answer = raw.read_until_closed();
    EXPECT_FALSE(raw.timed_out());
    if (!answer.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    }
    // Socket buffers take a few MB more; the server stops reading near 8 MiB.
    EXPECT_LT(raw.sent(), 24 * kMiB);
  }
  EXPECT_EQ(set_count(token), before) << "nothing over the cap is stored";

  // Below the cap, an oversized text field is still refused.
  auto long_name = client_->Post("/v0/user/dsp_params/", bearer(token),
                                 json{{"name", std::string(5000, 'n')}}.dump(), "application/json");
  ASSERT_TRUE(long_name);
  EXPECT_EQ(long_name->status, 400);
  EXPECT_NE(long_name->body.find("\\\"name\\\" is longer than 4096 bytes"), std::string::npos) << long_name->body;
  EXPECT_EQ(set_count(token), before);

  // A compressed body could unpack beyond any cap: the app never sends one.
  httplib::Headers gzip = bearer(token);
  gzip.emplace("Content-Encoding", "gzip");
  auto compressed = client_->Post("/v0/user/dsp_params/", gzip, std::string("\x1f\x8b", 2), "application/json");
  ASSERT_TRUE(compressed);
  EXPECT_EQ(compressed->status, 415);

  // Unknown routes do not read bodies either.
  RawConnection stray(backend_->port());
  ASSERT_TRUE(stray.send_all("POST /nowhere/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
  bool open = true;
  while (open && stray.sent() < 60 * kMiB) open = stray.send_all(chunk(std::string(64 * 1024, 'x')));
  EXPECT_LT(stray.sent(), 24 * kMiB);
  EXPECT_TRUE(server_answers());
}

// Short server time-outs so that nothing here waits for long.
class DevBackendSlowClientTest : public DevBackendLimitsTest {
 protected:
  DevBackendSlowClientTest() : DevBackendLimitsTest({"--request-timeout-ms", "1500"}) {}
};

// A header line every few seconds kept the library's pooled threads busy for good.
TEST_F(DevBackendSlowClientTest, SlowConnectionsNeitherStarveRequestsNorStayOpen) {
  // More than the library's pool would have had threads on this machine or CI.
  const int kSlow = std::max(16u, std::thread::hardware_concurrency() + 2);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(backend_->port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send_all("GET /v0/version/ HTTP/1.1\r\n");
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send_all("X-Slow: 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const bool answered = server_answers();
  done = true;
  trickle.join();
  EXPECT_TRUE(answered) << "a real request got through while slow clients trickled";

  // Each slow connection is cut at its deadline, not kept while it trickles.
  for (auto& c : slow) {
    c->read_until_closed(5000);
    EXPECT_FALSE(c->timed_out());
  }
}

class DevBackendConnectionCapTest : public DevBackendLimitsTest {
 protected:
  DevBackendConnectionCapTest() : DevBackendLimitsTest({"--max-connections", "4"}) {}
};

TEST_F(DevBackendConnectionCapTest, ConnectionsBeyondTheCapAreAnswered503AtOnce) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConnection>(backend_->port()));
    ASSERT_TRUE(idle.back()->connected());
  }
  // The server accepts in arrival order, so these four are in before the fifth.
  for (auto& c : idle) ASSERT_TRUE(c->send_all("GET /v0/version/ HTTP/1.1\r\n"));
  RawConnection extra(backend_->port());
  ASSERT_TRUE(extra.connected());
  const std::string answer = extra.read_until_closed();
  EXPECT_FALSE(extra.timed_out());
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("Too many connections"), std::string::npos);

  idle.clear();
  // Once they are gone, requests are served again.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    served = server_answers();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

// Slow clients that fill every slot and stay answered 503 to everyone for as long as
// they trickled: the one whose request has taken longest now makes room.
TEST_F(DevBackendConnectionCapTest, SlowClientsAtTheCapMakeRoomForNewRequests) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<RawConnection>(backend_->port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send_all("GET /v0/version/ HTTP/1.1\r\n"));
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      for (auto& c : slow) c->send_all("X-Slow: 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Past the time no real request takes, each new request gets a slot.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int served = 0;
  for (int i = 0; i < 3; ++i) served += server_answers() ? 1 : 0;
  done = true;
  trickle.join();
  EXPECT_EQ(served, 3);
}

TEST_F(DevBackendLimitsTest, MarkingADefaultWhileItIsDeletedNeverLeavesItNamed) {
  const std::string token = login();
  for (int round = 0; round < 40; ++round) {
    auto created = client_->Post("/v0/user/dsp_params/", bearer(token), json{{"name", "Racing"}}.dump(),
                                 "application/json");
    ASSERT_TRUE(created && created->status == 201);
    const std::string id = json::parse(created->body)["id"];
    std::thread mark([&] {
      httplib::Client c(backend_->host(), backend_->port());
      c.Put("/v0/dsp_params/" + id + "/", bearer(token), R"({"is_default": true})", "application/json");
    });
    std::thread remove([&] {
      httplib::Client c(backend_->host(), backend_->port());
      c.Delete("/v0/dsp_params/" + id + "/", bearer(token));
    });
    mark.join();
    remove.join();
    const json me = json::parse(client_->Get("/v0/user/", bearer(token))->body);
    ASSERT_NE(me.value("default_dsp_params_id", ""), id) << "round " << round;
  }
  // Without a race the mark still holds, and a deleted set cannot be named.
  auto kept = client_->Post("/v0/user/dsp_params/", bearer(token), R"({"name": "Kept", "is_default": true})",
                            "application/json");
  ASSERT_TRUE(kept && kept->status == 201);
  const std::string kept_id = json::parse(kept->body)["id"];
  EXPECT_EQ(json::parse(client_->Get("/v0/user/", bearer(token))->body)["default_dsp_params_id"], kept_id);
  ASSERT_EQ(client_->Delete("/v0/dsp_params/" + kept_id + "/", bearer(token))->status, 200);
  auto named = client_->Put("/v0/user/", bearer(token), json{{"default_dsp_params_id", kept_id}}.dump(),
                            "application/json");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 400);
}

// A web page can reach 127.0.0.1 with a plain-text form POST; it cannot know the
// run's token nor send JSON cross-origin without asking first.
TEST_F(DevBackendLimitsTest, TestControlsNeedTheRunsTokenAndJson) {
  const std::string token = login();
  struct Case {
    const char* label;
    bool with_token;
    std::string wrong_token;
    const char* content_type;
    int status;
  };
  const Case cases[] = {
      {"a page's plain-text POST", false, "", "text/plain", 401},
      {"a page's form POST", false, "", "application/x-www-form-urlencoded", 401},
      {"JSON without the token", false, "", "application/json", 401},
      {"another token", false, "0123456789abcdef", "application/json", 401},
      {"the token on plain text", true, "", "text/plain", 415},
      {"the token on JSON", true, "", "application/json; charset=utf-8", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    httplib::Headers headers;
    if (c.with_token) headers = admin_headers();
    if (!c.wrong_token.empty()) headers.emplace(DevBackendProcess::kAdminTokenHeader, c.wrong_token);
    auto res = client_->Post("/__admin/expire_tokens/", headers, "{}", c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  // Only the last case expired the tokens.
  EXPECT_EQ(client_->Get("/v0/user/", bearer(token))->status, 401);

  auto listed = client_->Get("/__admin/events/");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 401);
  EXPECT_EQ(client_->Get("/__admin/events/", admin_headers())->status, 200);

  // The token is printed at start, for whoever started the server.
  EXPECT_NE(backend_->log().find("admin token: " + backend_->admin_token()), std::string::npos);
}

TEST_F(DevBackendLimitsTest, ASetCannotNameAnotherUsersHearingProfile) {
  ASSERT_EQ(client_->Post("/v0/users/", json{{"email", "other@b.c"}, {"password", "pw2"}}.dump(),
                          "application/json")
                ->status,
            201);
  const std::string other = login("other@b.c", "pw2");
  auto theirs = client_->Post("/v0/user/hearing_profiles/", bearer(other), json{{"name", "Theirs"}}.dump(),
                              "application/json");
  ASSERT_TRUE(theirs && theirs->status == 201);
  const std::string their_profile = json::parse(theirs->body)["id"];

  const std::string token = login();
  auto mine = client_->Post("/v0/user/hearing_profiles/", bearer(token), json{{"name", "Mine"}}.dump(),
                            "application/json");
  ASSERT_TRUE(mine && mine->status == 201);
  const std::string my_profile = json::parse(mine->body)["id"];
  const std::size_t before = set_count(token);

  auto refused = client_->Post("/v0/user/dsp_params/", bearer(token),
                               json{{"name", "Borrowed"}, {"hearing_profile_id", their_profile}}.dump(),
                               "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400) << refused->body;
  EXPECT_EQ(set_count(token), before);

  // Their own, the flat profile, or none ("" is how the app says none).
  for (const std::string& allowed : {my_profile, std::string(DevBackendProcess::kFlatProfileId), std::string()}) {
    auto ok = client_->Post("/v0/user/dsp_params/", bearer(token),
                            json{{"name", "Own"}, {"hearing_profile_id", allowed}}.dump(), "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 201) << ok->body;
  }

  const std::string set_id = json::parse(client_->Get("/v0/user/dsp_params/", bearer(token))->body)[0]["id"];
  auto moved = client_->Put("/v0/dsp_params/" + set_id + "/", bearer(token),
                            json{{"hearing_profile_id", their_profile}}.dump(), "application/json");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 400) << moved->body;
  const json set = json::parse(client_->Get("/v0/dsp_params/" + set_id + "/", bearer(token))->body);
  EXPECT_NE(set.value("hearing_profile_id", ""), their_profile);
}

// The sign-in pages build redirects from the Host header: a page that reaches 127.0.0.1
// under a name of its own (DNS rebinding) must not be served.
TEST_F(DevBackendLimitsTest, OnlyRequestsNamingThisServersOwnAddressAreServed) {
  const std::string port = std::to_string(backend_->port());
  struct Case {
    std::string host;
    bool served;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"attacker.example:" + port, false},
      {"127.0.0.1:1", false},
      {"127.0.0.1", true},
      {"attacker.example", false},
      {"", false},
  };
  for (const auto& c : cases) {
    for (const std::string path : {"/v0/version/", "/v2.12/dialog/oauth/confirm?redirect_uri=http://x/&state=s"}) {
      RawConnection raw(backend_->port());
      ASSERT_TRUE(raw.connected());
      std::string request = "GET " + path + " HTTP/1.1\r\n";
      if (!c.host.empty()) request += "Host: " + c.host + "\r\n";
      request += "Connection: close\r\n\r\n";
      ASSERT_TRUE(raw.send_all(request));
      const std::string reply = raw.read_until_closed();
      const bool refused = reply.rfind("HTTP/1.1 421", 0) == 0;
      EXPECT_EQ(!refused, c.served) << c.host << " " << path << ": " << reply.substr(0, reply.find('\r'));
      if (!c.served) {
        EXPECT_EQ(reply.find("Location:"), std::string::npos) << c.host << " " << path;
      }
    }
  }
  EXPECT_TRUE(server_answers());
}

// Events were stored without any quota (7 MB in one request).
class DevBackendEventQuotaTest : public DevBackendLimitsTest {
 protected:
  DevBackendEventQuotaTest() : DevBackendLimitsTest({"--event-quota", "1500"}) {}
  int post_events(const json& events, const std::string& token = {}) {
    auto headers = events_auth();
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto res = client_->Post("/v0/events/", headers, events.dump(), "application/json");
    return res ? res->status : -1;
  }
  static json events(std::size_t count, std::int64_t first_id, const std::string& device,
                     std::size_t padding = 0) {
    json out = json::array();
    for (std::size_t i = 0; i < count; ++i) {
      out.push_back({{"event_id", first_id + static_cast<std::int64_t>(i)}, {"event_type", "Tick"},
                     {"device_id", device}, {"pad", std::string(padding, 'p')}});
    }
    return out;
  }
};

TEST_F(DevBackendEventQuotaTest, EventsAreCappedPerRequestAndPerOwner) {
  const std::string token = login();
  // One request: the app's largest batch passes, one more event does not, nor a huge event.
  EXPECT_EQ(post_events(events(1001, 1, "d1"), token), 413);
  EXPECT_EQ(post_events(events(1, 1, "d1", 20 * 1024), token), 413);
  EXPECT_EQ(post_events(events(1000, 1, "d1"), token), 200);
  // The user's quota: 500 more fit, the next batch does not.
  EXPECT_EQ(post_events(events(500, 2001, "d1"), token), 200);
  EXPECT_EQ(post_events(events(1, 5001, "d1"), token), 429);
  // Another owner (a signed-out device) has its own quota.
  EXPECT_EQ(post_events(events(10, 1, "d2")), 200);
  auto stored = client_->Get("/__admin/events/", admin_headers());
  ASSERT_TRUE(stored && stored->status == 200);
  EXPECT_EQ(json::parse(stored->body).size(), 1510u);
  EXPECT_TRUE(server_answers());
}

}  // namespace
