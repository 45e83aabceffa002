#include "app/common/logging_service.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace app {

LoggingService& LoggingService::shared() {
    // Leaked on purpose: statements logged during exit still reach the file.
    static LoggingService* service = new LoggingService(Options{});
    return *service;
}

LoggingService::LoggingService(Options options)
    : manager_(std::make_shared<BrennLogFileManager>(std::move(options.logsDirectory),
                                                     std::move(options.executableName))) {
    // The system-log logger is the logger's default standard-error sink; its line form
    // (tag, "[file:line] ", message) is the file line without the time stamp.
    fileLogger_ = std::make_shared<FileLogger>(manager_, std::move(options.clock));
    fileLogger_->setRollingFrequency(kRollingFrequency);
    manager_->setMaximumNumberOfLogFiles(kMaximumNumberOfLogFiles);
    fileLogger_->setFormatter(FileLineLogFormatter(true));
    if (options.installFileLogger) {
        foundation::Logger::shared().addSink(fileLogger_);
        installed_ = true;
    }
}

LoggingService::~LoggingService() {
    if (installed_) foundation::Logger::shared().removeSink(fileLogger_);
}

std::vector<std::string> LoggingService::logFilePaths() const { return manager_->sortedLogFilePaths(); }

std::vector<std::uint8_t> LoggingService::logData() const {
    if (installed_) foundation::Logger::shared().flush();  // lines still queued belong in the block

    struct Part {
        std::string path;
        std::int64_t size;
    };
    // Newest first, only as many files as the block needs.
    std::vector<Part> parts;
    std::int64_t total = 0;
    for (const auto& path : manager_->sortedLogFilePaths()) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || st.st_size <= 0) continue;
        parts.push_back({path, static_cast<std::int64_t>(st.st_size)});
        total += st.st_size;
        if (total >= kMaxLogSize) break;
    }

    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(std::min(total, kMaxLogSize)));
    std::int64_t skip = total > kMaxLogSize ? total - kMaxLogSize : 0;  // from the oldest part
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::int64_t offset = it == parts.rbegin() ? skip : 0;
        int fd = ::open(it->path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        std::int64_t want = it->size - offset;
        std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(want));
        std::int64_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(fd, out.data() + at + got, static_cast<std::size_t>(want - got), offset + got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // file shrank meanwhile
            got += n;
        }
        ::close(fd);
        out.resize(at + static_cast<std::size_t>(got));
    }
    return out;
}

void LoggingService::deleteLogFiles() {
    for (const auto& path : manager_->unsortedLogFilePaths()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);  // a file that stays is left alone
    }
    fileLogger_->closeCurrentFile();
}

}  // namespace app
