/*
 * Runs an httplib server on its own thread and sends every routed request through dispatch(),
 * which records it and then looks up a scripted answer by exact method and path. The test thread
 * adds answers and reads the records while the server runs, so both containers are guarded by
 * mutex_. reply() and replySequence() only build handlers and store them through on(). A request
 * without a handler is still recorded and gets a 404.
 */
#include "support/loopback_server.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace velliq_test {

std::string LoopbackServer::Recorded::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        // The four-iterator form also compares lengths, so "Content" does not match
        // "Content-Type". If a name was sent more than once, the first match in the map's order is
        // returned.
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            return value;
        }
    }
    return "";
}

LoopbackServer::LoopbackServer() {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    server_.Patch(".*", handler);
    server_.Options(".*", handler);
    // Binding happens before the thread starts, so the port is known when the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Connections queue on the bound socket meanwhile; wait so stop() finds it running.
    while (!server_.is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
    // stop() makes listen_after_bind() return; the join must follow, because the thread uses
    // members that are about to be destroyed.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[{method, path}] = std::move(handler);
}

void LoopbackServer::reply(const std::string& method, const std::string& path, int status, std::string body,
                           std::string contentType) {
    on(method, path, [status, body = std::move(body), contentType = std::move(contentType)](
                         const httplib::Request&, httplib::Response& response) {
        response.status = status;
        if (!body.empty()) response.set_content(body, contentType);
    });
}

void LoopbackServer::replySequence(const std::string& method, const std::string& path,
                                   std::vector<std::pair<int, std::string>> answers) {
    // Shared because dispatch() copies the handler for each request: all copies must advance one
    // position, and a mutex cannot be copied into a std::function.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    on(method, path, [state, answers = std::move(answers)](const httplib::Request&, httplib::Response& response) {
        std::size_t index;
        {
            std::lock_guard lock(state->first);
            // With two answers, successive requests get index 0, 1, 1 and so on.
            index = std::min(state->second++, answers.size() - 1);
        }
        response.status = answers[index].first;
        if (!answers[index].second.empty()) response.set_content(answers[index].second, "application/json");
    });
}

std::vector<LoopbackServer::Recorded> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    Recorded recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    // The target still has the query: "/a?x=1" is recorded with path "/a" and query "x=1".
    const auto question = request.target.find('?');
    if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) recorded.headers.emplace(name, value);
    recorded.body = request.body;
    // Copied under the lock but run after it is released, so a handler may itself call on() or
    // requests(), and a slow one does not hold up other requests.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before answering, so a client that has its response will find its request in
        // requests().
        requests_.push_back(std::move(recorded));
        const auto it = handlers_.find({request.method, request.path});
        if (it != handlers_.end()) handler = it->second;
    }
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
        response.set_content(R"({"message":"no handler"})", "application/json");
    }
}

}  // namespace velliq_test
