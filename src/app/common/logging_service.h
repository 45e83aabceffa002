#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/brenn_log_file_manager.h"
#include "app/common/file_logger.h"

namespace app {

// Sets up the loggers of the process: the system-log logger (the logger's standard-error
// sink, whose lines are the file lines without the time) and the rolling file logger in
// the log folder. Also lists, joins and removes the log files.
class LoggingService {
public:
    static constexpr std::int64_t kMaxLogSize = 4'194'304;
    static constexpr double kRollingFrequency = 86400.0;
    static constexpr std::size_t kMaximumNumberOfLogFiles = 10;

    struct Options {
        std::optional<std::string> logsDirectory;   // default: BrennLogFileManager's
        std::optional<std::string> executableName;  // default: the running executable's
        FileLogger::Clock clock;                    // default: the system clock
        bool installFileLogger = true;              // add it to foundation::Logger::shared()
    };

    // Created on first use, once, and never released; installs the file logger.
    static LoggingService& shared();

    explicit LoggingService(Options options);
    ~LoggingService();
    LoggingService(const LoggingService&) = delete;
    LoggingService& operator=(const LoggingService&) = delete;

    const std::shared_ptr<FileLogger>& fileLogger() const { return fileLogger_; }
    std::int64_t maxLogSize() const { return kMaxLogSize; }
    const std::string& logsDirectory() const { return manager_->logsDirectory(); }

    // Full paths of all log files, newest first.
    std::vector<std::string> logFilePaths() const;
    // The log files joined oldest first, cut to their last kMaxLogSize bytes. Reads only
    // the bytes it returns.
    std::vector<std::uint8_t> logData() const;
    // Removes every log file it can; the next line begins a new file.
    void deleteLogFiles();

private:
    std::shared_ptr<BrennLogFileManager> manager_;
    std::shared_ptr<FileLogger> fileLogger_;
    bool installed_ = false;
};

}  // namespace app
