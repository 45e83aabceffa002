/*
 * Appends formatted messages to a log file that is opened on the first write and replaced once it
 * grows too old or too large. A write formats the line, opens or continues a file if none is open,
 * checks the limits and only then writes. The methods ending in Locked share the descriptor, path,
 * size and start time, and expect the caller to hold the mutex. A failed write closes the file, so
 * the next message starts again from opening.
 */
#include "app/common/file_logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace app {

namespace {

int openAppend(const std::string& path) {
    // O_APPEND puts each write at the end even when another process has the file open; the 0600
    // mode applies only when the file is created.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data: if 60 of 100 bytes are accepted, the loop goes
        // on with the other 40.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FileLogger::FileLogger(std::shared_ptr<BrennLogFileManager> manager, Clock clock)
    : manager_(std::move(manager)), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

FileLogger::~FileLogger() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

double FileLogger::rollingFrequency() const {
    std::lock_guard lock(mutex_);
    return rollingFrequency_;
}

void FileLogger::setRollingFrequency(double seconds) {
    std::lock_guard lock(mutex_);
    rollingFrequency_ = seconds;
}

std::int64_t FileLogger::maximumFileSize() const {
    std::lock_guard lock(mutex_);
    return maximumFileSize_;
}

void FileLogger::setMaximumFileSize(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    maximumFileSize_ = bytes;
}

void FileLogger::setFormatter(FileLineLogFormatter formatter) {
    std::lock_guard lock(mutex_);
    formatter_ = formatter;
}

std::optional<std::string> FileLogger::currentLogFilePath() const {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return std::nullopt;
    return path_;
}

void FileLogger::closeCurrentFile() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

void FileLogger::closeLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    size_ = 0;
}

bool FileLogger::needsRollLocked(std::chrono::system_clock::time_point now, std::size_t lineSize) const {
    const double age = std::chrono::duration<double>(now - created_).count();
    // A negative age means the clock now stands before the file's start; without the roll the file
    // would outlive its period by that gap.
    if (rollingFrequency_ > 0 && (age >= rollingFrequency_ || age < 0)) return true;
    // With a limit of 1000, 990 bytes and a 20-byte line make 1010 and roll, while exactly 1000
    // does not. An empty file takes any line, so one longer than the limit is still written.
    return maximumFileSize_ > 0 && size_ > 0 && size_ + static_cast<std::int64_t>(lineSize) > maximumFileSize_;
}

bool FileLogger::openFileLocked(std::chrono::system_clock::time_point now) {
    // Continue the newest file when it is young and small enough.
    auto paths = manager_->sortedLogFilePaths();
    if (!paths.empty()) {
        const std::string& newest = paths.front();
        auto created = manager_->creationTime(std::filesystem::path(newest).filename().string());
        struct stat st;
        if (created && ::stat(newest.c_str(), &st) == 0) {
            const double age = std::chrono::duration<double>(now - *created).count();
            const bool young = rollingFrequency_ <= 0 || (age >= 0 && age < rollingFrequency_);
            const bool small = maximumFileSize_ <= 0 || st.st_size < maximumFileSize_;
            if (young && small) {
                int fd = openAppend(newest);
                if (fd >= 0) {
                    fd_ = fd;
                    path_ = newest;
                    created_ = *created;
                    size_ = st.st_size;
                    return true;
                }
            }
        }
    }
    return beginNewFileLocked(now);
}

bool FileLogger::beginNewFileLocked(std::chrono::system_clock::time_point now) {
    // Saved before closing clears it, as the comparison below needs the old path.
    const std::string previous = path_;
    const std::int64_t previousSize = size_;
    closeLocked();
    if (!manager_->ensureDirectory()) return false;
    const std::string path = manager_->logsDirectory() + "/" + manager_->newLogFileName(now);
    int fd = openAppend(path);
    if (fd < 0) return false;
    struct stat st;
    fd_ = fd;
    path_ = path;
    // Names have whole seconds: a second roll within the same second continues that file.
    created_ = path == previous ? created_ : std::chrono::time_point_cast<std::chrono::seconds>(now);
    size_ = ::fstat(fd, &st) == 0 ? st.st_size : previousSize;
    // Pruning runs once the new file exists, so that file counts towards the maximum and is named
    // as the one to keep.
    manager_->deleteOldLogFiles(path_);
    return true;
}

void FileLogger::write(const foundation::LogMessage& message) {
    std::string line;
    std::lock_guard lock(mutex_);
    line = formatter_.formatLogMessage(message);
    line += '\n';
    const auto now = clock_();
    bool ok = fd_ >= 0 || openFileLocked(now);
    if (ok && needsRollLocked(now, line.size())) ok = beginNewFileLocked(now);
    if (ok) ok = writeAll(fd_, line.data(), line.size());
    if (ok) {
        size_ += static_cast<std::int64_t>(line.size());
        // Success rearms the message, so each run of failures is reported once.
        reportedFailure_ = false;
        return;
    }
    // The logger cannot log its own failure; say it once on standard error.
    if (!reportedFailure_) {
        reportedFailure_ = true;
        std::fprintf(stderr, "Log file in %s cannot be written: %s\n", manager_->logsDirectory().c_str(),
                     std::strerror(errno));
    }
    // Closing discards the tracked size; reopening takes it from the file, which matters after a
    // line was only partly written.
    closeLocked();
}

}  // namespace app
