#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/logging.h"

namespace test_support {

// Collects every log line (all levels) while it lives and puts the logger's level
// back afterwards. Reads flush first, so lines from the background writer are in.
class LogCapture {
public:
    explicit LogCapture(std::shared_ptr<foundation::MemorySink> into = std::make_shared<foundation::MemorySink>())
        : sink(std::move(into)) {
        previous_ = foundation::Logger::shared().level();
        foundation::Logger::shared().setLevel(foundation::LogLevel::Verbose);
        foundation::Logger::shared().addSink(sink);
    }
    ~LogCapture() {
        foundation::Logger::shared().flush();
        foundation::Logger::shared().removeSink(sink);
        foundation::Logger::shared().setLevel(previous_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() {
        foundation::Logger::shared().flush();
        return sink->lines();
    }
    std::vector<foundation::LogMessage> messages() {
        foundation::Logger::shared().flush();
        return sink->messages();
    }
    bool contains(const std::string& text) {
        foundation::Logger::shared().flush();
        return sink->contains(text);
    }
    // Forgets what came so far (and what is still on its way).
    void clear() {
        foundation::Logger::shared().flush();
        sink->clear();
    }

    const std::shared_ptr<foundation::MemorySink> sink;

private:
    foundation::LogLevel previous_;
};

}  // namespace test_support
