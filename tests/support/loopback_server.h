#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velliq_test {

// An HTTP server on 127.0.0.1, on a free port, for the lifetime of the object. Tests
// script answers per method and path at any time and read back what arrived.
class LoopbackServer {
public:
    struct Recorded {
        std::string method;
        std::string path;  // without the query
        std::string query;  // raw, without '?'
        std::multimap<std::string, std::string> headers;  // names as sent
        std::string body;
        std::string header(const std::string& name) const;  // case-insensitive; "" when absent
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseURL() const;

    // Answers `method` requests for exactly `path`; replaces an earlier handler.
    void on(const std::string& method, const std::string& path, Handler handler);
    // Shorthand: fixed status, body and content type.
    void reply(const std::string& method, const std::string& path, int status, std::string body,
               std::string contentType = "application/json");
    // Answers in turn with each of `answers` (status, body); the last one repeats.
    void replySequence(const std::string& method, const std::string& path,
                       std::vector<std::pair<int, std::string>> answers);

    std::vector<Recorded> requests() const;
    std::size_t requestCount() const;

private:
    void dispatch(const httplib::Request& request, httplib::Response& response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Handler> handlers_;
    std::vector<Recorded> requests_;
};

}  // namespace velliq_test
