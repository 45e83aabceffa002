#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kestro_client/http_transport.h"

namespace kestro {

// Result type of requests whose answer carries nothing.
struct Empty {
    bool operator==(const Empty&) const = default;
};

// Status, string header fields and decoded body of a successful request.
template <class T>
class Response {
public:
    Response(std::int64_t statusCode, std::map<std::string, std::string> header, T body)
        : statusCode_(statusCode), header_(std::move(header)), body_(std::move(body)) {}

    // From the HTTP answer; repeated fields are joined with ", " as HTTP allows.
    Response(const HttpResponse& response, T body)
        : Response(response.statusCode, headerFields(response), std::move(body)) {}

    std::int64_t statusCode() const { return statusCode_; }
    const std::map<std::string, std::string>& header() const { return header_; }
    const T& body() const { return body_; }

private:
    static std::map<std::string, std::string> headerFields(const HttpResponse& response) {
        std::map<std::string, std::string> fields;
        for (const auto& [name, value] : response.headers) {
            auto [it, inserted] = fields.emplace(name, value);
            if (!inserted) it->second += ", " + value;
        }
        return fields;
    }

    std::int64_t statusCode_;
    std::map<std::string, std::string> header_;
    T body_;
};

}  // namespace kestro
