/*
 * Checks the text of a log line: a level tag, the file name and line number in brackets, then the
 * message, with a time stamp in front when the formatter is built with true. message() supplies a
 * record with a fixed time, so whole lines can be compared. The stamp is in local time, which is
 * why the tests that print it set the time zone first.
 */
#include "app/common/file_line_log_formatter.h"

#include <gtest/gtest.h>

#include "support/shell_test_support.h"

namespace app {
namespace {

using foundation::LogLevel;
using foundation::LogMessage;

LogMessage message(LogLevel level, double timestamp = 1700000000.123) {
    return LogMessage{level, "/work/src/app/shell/some_file.cpp", "run", 42, "hello there", timestamp};
}

struct TagCase {
    LogLevel level;
    const char* line;
};

TEST(FileLineLogFormatter, EachLevelGetsItsTagAndTheConsoleFormHasNoTime) {
    const TagCase cases[] = {
        {LogLevel::Error, "[ERROR] [some_file.cpp:42] hello there"},
        {LogLevel::Warning, "[WARNING] [some_file.cpp:42] hello there"},
        {LogLevel::Info, "[INFO] [some_file.cpp:42] hello there"},
        {LogLevel::Debug, "[DEBUG] [some_file.cpp:42] hello there"},
        {LogLevel::Verbose, "[VERBOSE] [some_file.cpp:42] hello there"},
    };
    FileLineLogFormatter console(false);
    for (const auto& c : cases) {
        EXPECT_EQ(console.formatLogMessage(message(c.level)), c.line);
        // The standard-error sink that serves as the system-log logger writes the same line.
        EXPECT_EQ(foundation::formatConsoleLine(message(c.level)), c.line);
    }
}

TEST(FileLineLogFormatter, FlagsOtherThanOneLevelGetNoTag) {
    EXPECT_EQ(logTagForFlag(8), "[DEBUG] ");
    // 0 has no bit set, 3 and 31 combine several, and 32 lies above the highest level, so none of
    // them equals a single level's flag.
    for (unsigned flag : {0u, 3u, 32u, 31u}) EXPECT_EQ(logTagForFlag(flag), "") << flag;
    EXPECT_EQ(logLevelFlag(LogLevel::Error), 1u);
    EXPECT_EQ(logLevelFlag(LogLevel::Verbose), 16u);

    FileLineLogFormatter file(true);
    shell_test::ScopedTimeZone tz("UTC0");
    // Without a tag its trailing space goes too, leaving one space between the stamp and the file
    // name.
    EXPECT_EQ(file.formatLogMessage(message(static_cast<LogLevel>(7))),
              "2023-11-14 22:13:20:123+0000 [some_file.cpp:42] hello there");
}

TEST(FileLineLogFormatter, FileLinesCarryMillisecondsAndTheNumericOffset) {
    struct ZoneCase {
        const char* tz;
        const char* stamp;
    };
    // POSIX zone strings count hours west of Greenwich, so their sign is the reverse of the
    // printed one. IST-5:30 lies ahead and moves 22:13 to 03:43 on the next day; EST5 lies behind
    // and gives 17:13.
    const ZoneCase cases[] = {
        {"UTC0", "2023-11-14 22:13:20:123+0000"},
        {"IST-5:30", "2023-11-15 03:43:20:123+0530"},
        {"EST5", "2023-11-14 17:13:20:123-0500"},
    };
    FileLineLogFormatter file(true);
    for (const auto& c : cases) {
        shell_test::ScopedTimeZone tz(c.tz);
        EXPECT_EQ(file.formatLogMessage(message(LogLevel::Info)),
                  std::string(c.stamp) + " [INFO] [some_file.cpp:42] hello there")
            << c.tz;
    }
}

TEST(FileLineLogFormatter, AddsNoTerminatorAndKeepsTheMessageAsGiven) {
    FileLineLogFormatter console(false);
    auto m = message(LogLevel::Info);
    m.message = "\n\n🔻🔻";
    m.file = "bare.cpp";
    // Nothing follows the message, so whoever writes the line to a file has to end it.
    EXPECT_EQ(console.formatLogMessage(m), "[INFO] [bare.cpp:42] \n\n🔻🔻");
}

}  // namespace
}  // namespace app
