/*
 * Checks console formatting on its own, then the process-wide logger and realtime channel through
 * a MemorySink that each test adds first and removes last. A realtime message reaches the sink in
 * two steps: drain() hands on what post() stored, and flush() comes before the sink is read.
 */
#include "foundation/logging.h"

#include <gtest/gtest.h>

#include <thread>

using namespace foundation;

TEST(LoggingTest, ConsoleLineHasTagFileAndLineButNoTime) {
    LogMessage m{LogLevel::Warning, "/src/app/audio/audio_controller.cpp", "start", 42, "Starting...", 0};
    EXPECT_EQ(formatConsoleLine(m), "[WARNING] [audio_controller.cpp:42] Starting...");
    const std::pair<LogLevel, const char*> tags[] = {{LogLevel::Error, "[ERROR] "},
                                                     {LogLevel::Warning, "[WARNING] "},
                                                     {LogLevel::Info, "[INFO] "},
                                                     {LogLevel::Debug, "[DEBUG] "},
                                                     {LogLevel::Verbose, "[VERBOSE] "}};
    for (auto [level, tag] : tags) EXPECT_EQ(logLevelTag(level), tag);
}

TEST(LoggingTest, MessagesKeepOrderAndErrorsAreWrittenBeforeTheCallReturns) {
    auto sink = std::make_shared<MemorySink>();
    Logger::shared().addSink(sink);
    VLOG_INFO("one");
    VLOG_DEBUG("two");
    VLOG_ERROR("three");
    // No flush: the error line and everything before it are already there.
    EXPECT_EQ(sink->lines(), (std::vector<std::string>{"one", "two", "three"}));
    auto messages = sink->messages();
    EXPECT_EQ(messages[2].fileName(), "logging_test.cpp");
    EXPECT_GT(messages[2].line, 0);
    Logger::shared().removeSink(sink);
}

TEST(LoggingTest, RealtimeChannelCarriesMessagesFromAnotherThreadAndCountsDrops) {
    auto sink = std::make_shared<MemorySink>();
    Logger::shared().addSink(sink);
    auto& rt = RealtimeLog::shared();
    // The channel is shared by the whole process, so leftovers are emptied first; they would take
    // up slots and upset the exact counts below.
    rt.drain();
    std::thread audio([&] {
        for (std::size_t i = 0; i < RealtimeLog::kCapacity + 10; ++i) rt.post(LogLevel::Warning, "capture overload", 1.5);
    });
    // Draining starts only after the join. A drain during the loop would free slots, and the
    // number of drops would no longer be exactly 10.
    audio.join();
    EXPECT_EQ(rt.drain(), RealtimeLog::kCapacity);
    Logger::shared().flush();
    EXPECT_TRUE(sink->contains("capture overload 1.5"));
    EXPECT_TRUE(sink->contains("dropped 10 messages"));
    Logger::shared().removeSink(sink);
}
