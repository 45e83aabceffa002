/*
 * Delivers log messages to sinks from a queue that a detached writer thread empties. Errors skip
 * the queue: the calling thread drains it, then writes and flushes the error itself. One mutex
 * guards the queue; another guards the sinks, is held for whole batches to keep them in order, and
 * is taken first where both are needed. The real-time log is a ring of slots, filled without a
 * mutex and drained into the same logger.
 */
#include "foundation/logging.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

namespace foundation {

std::string_view logLevelTag(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "[ERROR] ";
        case LogLevel::Warning: return "[WARNING] ";
        case LogLevel::Info: return "[INFO] ";
        case LogLevel::Debug: return "[DEBUG] ";
        case LogLevel::Verbose: return "[VERBOSE] ";
    }
    return "[INFO] ";
}

std::string LogMessage::fileName() const {
    auto slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string formatConsoleLine(const LogMessage& m) {
    std::string line;
    line.reserve(m.message.size() + 48);
    line += logLevelTag(m.level);
    line += '[';
    line += m.fileName();
    line += ':';
    line += std::to_string(m.line);
    line += "] ";
    line += m.message;
    return line;
}

void ConsoleSink::write(const LogMessage& message) {
    std::string line = formatConsoleLine(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void MemorySink::write(const LogMessage& message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
}

// Returns a copy, as the writer thread may append at any moment. Messages other than errors arrive
// late, so flush the logger before reading.
std::vector<LogMessage> MemorySink::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> MemorySink::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(messages_.size());
    for (const auto& m : messages_) out.push_back(m.message);
    return out;
}

// Searches message by message, so text that spans two of them is not found.
bool MemorySink::contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    for (const auto& m : messages_)
        if (m.message.find(text) != std::string::npos) return true;
    return false;
}

void MemorySink::clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

struct Logger::Impl {
    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::condition_variable drainedCv;
    std::deque<LogMessage> pending;
    std::uint64_t enqueued = 0;
    std::uint64_t written = 0;

    // A sink's write must not log an error or flush the logger: this mutex is held then and is not
    // recursive.
    std::mutex sinksMutex;  // also serialises every write to the sinks
    std::vector<std::shared_ptr<LogSink>> sinks;
    std::atomic<LogLevel> level{LogLevel::Verbose};
    std::thread writer;

    // Writes what is queued; caller holds sinksMutex.
    void writePendingLocked() {
        std::deque<LogMessage> batch;
        {
            std::lock_guard lock(queueMutex);
            // Swapping frees queueMutex before the slow writes, so callers that only queue a
            // message need not wait for the sinks.
            batch.swap(pending);
        }
        for (const auto& m : batch)
            for (auto& s : sinks) s->write(m);
        if (!batch.empty()) {
            for (auto& s : sinks) s->flush();
            std::lock_guard lock(queueMutex);
            written += batch.size();
        }
        drainedCv.notify_all();
    }

    void run() {
        for (;;) {
            {
                std::unique_lock lock(queueMutex);
                queueCv.wait(lock, [&] { return !pending.empty(); });
            }
            // queueMutex is released by now, since writePendingLocked takes it inside sinksMutex
            // and the reverse order could deadlock. Another thread may have emptied the queue in
            // between; the batch is then empty.
            std::lock_guard sinksLock(sinksMutex);
            writePendingLocked();
        }
    }
};

Logger& Logger::shared() {
    // Leaked: code running during static destruction may still log.
    static Logger* logger = [] {
        auto* l = new Logger();
        // The writer is detached and ends with the process, so messages still queued at exit are
        // written here.
        std::atexit([] { Logger::shared().flush(); });
        return l;
    }();
    return *logger;
}

Logger::Logger() : impl_(std::make_unique<Impl>()) {
    impl_->sinks.push_back(std::make_shared<ConsoleSink>());
    // run never returns and uses the Impl through a raw pointer, so the Impl must live as long as
    // the process.
    impl_->writer = std::thread([impl = impl_.get()] { impl->run(); });
    impl_->writer.detach();
}

Logger::~Logger() = default;

// Messages still queued also reach the new sink, since the sinks are looked up at write time.
void Logger::addSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(impl_->sinksMutex);
    impl_->sinks.push_back(std::move(sink));
}

void Logger::removeSink(const std::shared_ptr<LogSink>& sink) {
    // Flushed first so that the sink still gets what was logged before its removal.
    flush();
    std::lock_guard lock(impl_->sinksMutex);
    std::erase(impl_->sinks, sink);
}

void Logger::removeAllSinks() {
    flush();
    std::lock_guard lock(impl_->sinksMutex);
    impl_->sinks.clear();
}

void Logger::setLevel(LogLevel maximum) { impl_->level.store(maximum); }
LogLevel Logger::level() const { return impl_->level.load(); }

void Logger::log(LogLevel level, const char* file, const char* function, int line, std::string message) {
    if (static_cast<int>(level) > static_cast<int>(impl_->level.load())) return;
    const double ts = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    LogMessage m{level, file ? file : "", function ? function : "", line, std::move(message), ts};
    if (level == LogLevel::Error) {
        // Errors are on disk before the call returns, after everything logged earlier.
        std::lock_guard sinksLock(impl_->sinksMutex);
        impl_->writePendingLocked();
        for (auto& s : impl_->sinks) {
            s->write(m);
            s->flush();
        }
        return;
    }
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->pending.push_back(std::move(m));
        ++impl_->enqueued;
    }
    impl_->queueCv.notify_one();
}

void Logger::flush() {
    std::lock_guard sinksLock(impl_->sinksMutex);
    impl_->writePendingLocked();
}

RealtimeLog& RealtimeLog::shared() {
    static RealtimeLog* log = new RealtimeLog();
    return *log;
}

// Claims an index by moving head_, fills the slot, then sets ready. Only the pointer is stored, so
// text must stay valid until drain has read it, as a string literal does.
void RealtimeLog::post(LogLevel level, const char* text, double value) noexcept {
    std::uint64_t h = head_.load(std::memory_order_relaxed);
    for (;;) {
        // Head minus tail is the number of claimed slots; when all are taken the message is
        // dropped and counted instead of waiting.
        if (h - tail_.load(std::memory_order_acquire) >= kCapacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (head_.compare_exchange_weak(h, h + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) break;
    }
    Slot& slot = slots_[h % kCapacity];
    slot.level = level;
    slot.text = text;
    slot.value = value;
    // The release store comes last, so a drain that sees ready also sees the three fields.
    slot.ready.store(1, std::memory_order_release);
}

// Only one thread at a time may drain, as tail_ is read and stored without a compare-exchange. It
// allocates and may write to sinks, so it does not belong on the audio thread.
std::size_t RealtimeLog::drain() {
    std::size_t count = 0;
    std::uint64_t t = tail_.load(std::memory_order_relaxed);
    while (t < head_.load(std::memory_order_acquire)) {
        Slot& slot = slots_[t % kCapacity];
        if (!slot.ready.load(std::memory_order_acquire)) break;  // still being written
        std::string text = slot.text ? slot.text : "";
        if (slot.value != 0.0) text += " " + std::to_string(slot.value);
        LogLevel level = slot.level;
        // Cleared before tail_ moves: after that a producer may claim the slot, and a later clear
        // could erase its flag.
        slot.ready.store(0, std::memory_order_relaxed);
        tail_.store(++t, std::memory_order_release);
        Logger::shared().log(level, "realtime", "audio", 0, std::move(text));
        ++count;
    }
    // exchange reads and resets in one step, so drops counted meanwhile are kept for the next
    // drain.
    if (auto lost = dropped_.exchange(0, std::memory_order_relaxed)) {
        Logger::shared().log(LogLevel::Warning, "realtime", "audio", 0,
                             "Real-time log dropped " + std::to_string(lost) + " messages");
    }
    return count;
}

}  // namespace foundation
