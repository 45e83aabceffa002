#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/logging.h"

namespace shell_test {

// Collects every log line (all levels) while it lives.
class LogCapture {
public:
    LogCapture() : sink(std::make_shared<foundation::MemorySink>()) {
        previous_ = foundation::Logger::shared().level();
        foundation::Logger::shared().setLevel(foundation::LogLevel::Verbose);
        foundation::Logger::shared().addSink(sink);
    }
    ~LogCapture() {
        foundation::Logger::shared().flush();
        foundation::Logger::shared().removeSink(sink);
        foundation::Logger::shared().setLevel(previous_);
    }
    std::vector<std::string> lines() {
        foundation::Logger::shared().flush();
        return sink->lines();
    }
    bool contains(const std::string& text) {
        foundation::Logger::shared().flush();
        return sink->contains(text);
    }
    std::shared_ptr<foundation::MemorySink> sink;

private:
    foundation::LogLevel previous_;
};

}  // namespace shell_test
