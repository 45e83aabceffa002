#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3, Verbose = 4 };

// "[ERROR] ", "[WARNING] ", "[INFO] ", "[DEBUG] ", "[VERBOSE] "
std::string_view logLevelTag(LogLevel level);

struct LogMessage {
    LogLevel level;
    std::string file;      // full path as the compiler gave it
    std::string function;
    int line;
    std::string message;
    double timestamp;      // seconds since the Unix epoch, wall clock
    std::string fileName() const;  // last path component
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogMessage& message) = 0;
    virtual void flush() {}
};

// Console line: level tag, "[", file name, ":", line, "] ", message (no time).
std::string formatConsoleLine(const LogMessage& message);

// Writes console lines to standard error.
class ConsoleSink : public LogSink {
public:
    void write(const LogMessage& message) override;
};

// Collects messages in memory (tests).
class MemorySink : public LogSink {
public:
    void write(const LogMessage& message) override;
    std::vector<LogMessage> messages() const;
    std::vector<std::string> lines() const;  // message texts only
    bool contains(std::string_view text) const;
    void clear();
private:
    mutable std::mutex mutex_;
    std::vector<LogMessage> messages_;
};

// The process-wide logger. Error lines reach the sinks synchronously; the other
// levels go through a background writer so logging never waits on a disk.
class Logger {
public:
    static Logger& shared();

    void addSink(std::shared_ptr<LogSink> sink);
    void removeSink(const std::shared_ptr<LogSink>& sink);
    void removeAllSinks();
    void setLevel(LogLevel maximum);  // messages above it are dropped
    LogLevel level() const;

    void log(LogLevel level, const char* file, const char* function, int line, std::string message);
    // Waits until everything logged so far reached the sinks.
    void flush();

    ~Logger();

private:
    Logger();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Fixed-size channel for audio threads: posting takes no lock and allocates nothing.
// The main thread drains it into the logger.
class RealtimeLog {
public:
    static constexpr std::size_t kCapacity = 256;
    static RealtimeLog& shared();

    // `text` must be a string literal (its pointer is kept).
    void post(LogLevel level, const char* text, double value = 0.0) noexcept;
    // Moves posted messages to the logger; returns how many. Main thread.
    std::size_t drain();
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        std::atomic<std::uint32_t> ready{0};
        LogLevel level;
        const char* text;
        double value;
    };
    Slot slots_[kCapacity];
    std::atomic<std::uint64_t> head_{0};  // next slot to claim (producers)
    std::atomic<std::uint64_t> tail_{0};  // next slot to read (drain)
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace foundation

#define VLOG_AT(level, msg) ::foundation::Logger::shared().log((level), __FILE__, __func__, __LINE__, (msg))
#define VLOG_ERROR(msg) VLOG_AT(::foundation::LogLevel::Error, msg)
#define VLOG_WARNING(msg) VLOG_AT(::foundation::LogLevel::Warning, msg)
#define VLOG_INFO(msg) VLOG_AT(::foundation::LogLevel::Info, msg)
#define VLOG_DEBUG(msg) VLOG_AT(::foundation::LogLevel::Debug, msg)
#define VLOG_VERBOSE(msg) VLOG_AT(::foundation::LogLevel::Verbose, msg)
