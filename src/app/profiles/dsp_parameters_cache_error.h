#pragma once

#include <string>

namespace app {

// The cache's one error case, error(message:). Its description is the generic text of an
// error value without a text of its own; the message is for callers that look inside.
class DspParametersCacheError {
public:
    static constexpr const char* kWriteFailedMessage = "Failed to write data to disk";
    static constexpr const char* kObjectNotFoundMessage = "Object not found";
    static constexpr const char* kCancelledMessage = "Import cancelled";
    static constexpr const char* kImportAbandonedMessage = "Import abandoned before all its sets arrived; nothing of it was written";

    static DspParametersCacheError error(std::string message) { return DspParametersCacheError(std::move(message)); }

    const std::string& message() const { return message_; }
    // A write whose work item was cancelled before it started or while it ran.
    bool isCancellation() const { return message_ == kCancelledMessage; }

    std::string description() const { return "The operation couldn't be completed. (app.DspParametersCacheError error 0.)"; }
    std::string localizedDescription() const { return description(); }

private:
    explicit DspParametersCacheError(std::string message) : message_(std::move(message)) {}
    std::string message_;
};

}  // namespace app
