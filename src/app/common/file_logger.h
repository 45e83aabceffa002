#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/brenn_log_file_manager.h"
#include "app/common/file_line_log_formatter.h"
#include "foundation/logging.h"

namespace app {

// The rolling file logger: appends one formatted line per message to the current log
// file, begins a new file when the current one is older than the rolling frequency or
// would grow past the maximum size, and leaves at most the manager's maximum number of
// files. Continues the newest file at start when it is still young and small enough.
class FileLogger : public foundation::LogSink {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr double kDefaultRollingFrequency = 86400.0;
    static constexpr std::int64_t kDefaultMaximumFileSize = 20 * 1024 * 1024;

    // `clock` gives the wall time used for naming and rolling (the system clock when empty).
    explicit FileLogger(std::shared_ptr<BrennLogFileManager> manager, Clock clock = {});
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    void write(const foundation::LogMessage& message) override;

    BrennLogFileManager& logFileManager() { return *manager_; }
    const BrennLogFileManager& logFileManager() const { return *manager_; }

    double rollingFrequency() const;
    void setRollingFrequency(double seconds);
    std::int64_t maximumFileSize() const;
    void setMaximumFileSize(std::int64_t bytes);  // 0: no limit
    void setFormatter(FileLineLogFormatter formatter);

    // Path of the file being written, if one is open.
    std::optional<std::string> currentLogFilePath() const;
    // Closes the current file; the next message begins (or continues) a file.
    void closeCurrentFile();

private:
    bool openFileLocked(std::chrono::system_clock::time_point now);
    bool beginNewFileLocked(std::chrono::system_clock::time_point now);
    void closeLocked();
    bool needsRollLocked(std::chrono::system_clock::time_point now, std::size_t lineSize) const;

    std::shared_ptr<BrennLogFileManager> manager_;
    Clock clock_;
    mutable std::mutex mutex_;
    FileLineLogFormatter formatter_{true};
    double rollingFrequency_ = kDefaultRollingFrequency;
    std::int64_t maximumFileSize_ = kDefaultMaximumFileSize;
    int fd_ = -1;
    std::string path_;
    std::chrono::system_clock::time_point created_{};
    std::int64_t size_ = 0;
    bool reportedFailure_ = false;
};

}  // namespace app
