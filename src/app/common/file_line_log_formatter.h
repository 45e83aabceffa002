#pragma once

#include <string>
#include <string_view>

#include "foundation/logging.h"

namespace app {

// Level flags as bits of a mask: error 1, warning 2, info 4, debug 8, verbose 16.
unsigned logLevelFlag(foundation::LogLevel level);
// "[ERROR] " ... "[VERBOSE] " for a single known flag; empty for anything else.
std::string_view logTagForFlag(unsigned flag);

// Turns a log message into one line without a terminator:
// [time stamp + blank] tag "[" file name ":" line "] " message.
class FileLineLogFormatter {
public:
    explicit FileLineLogFormatter(bool showTimestamp) : showTimestamp_(showTimestamp) {}

    bool showTimestamp() const { return showTimestamp_; }
    std::string formatLogMessage(const foundation::LogMessage& message) const;

private:
    bool showTimestamp_;
};

}  // namespace app
