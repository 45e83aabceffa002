/*
 * Builds each log line in one pass: an optional local time stamp, the level's tag, the source file
 * with its line number, then the text.
 */
#include "app/common/file_line_log_formatter.h"

#include "foundation/date_format.h"

namespace app {

unsigned logLevelFlag(foundation::LogLevel level) {
    const int index = static_cast<int>(level);
    // Level 3 sets bit 3, which is 8, the debug flag; the range test prevents a shift by an
    // invalid amount and yields 0, which has no tag.
    return index >= 0 && index <= 4 ? 1u << index : 0u;
}

std::string_view logTagForFlag(unsigned flag) {
    switch (flag) {
        case 1: return "[ERROR] ";
        case 2: return "[WARNING] ";
        case 4: return "[INFO] ";
        case 8: return "[DEBUG] ";
        case 16: return "[VERBOSE] ";
        default: return "";
    }
}

std::string FileLineLogFormatter::formatLogMessage(const foundation::LogMessage& message) const {
    std::string line;
    line.reserve(message.message.size() + 80);
    if (showTimestamp_) {
        // Digits and offset do not depend on the user's locale; the zone is the user's.
        line += foundation::DateFormat::format(message.timestamp, foundation::DateFormat::kLogPattern,
                                               foundation::DateFormat::Zone::Local);
        line += ' ';
    }
    line += logTagForFlag(logLevelFlag(message.level));
    line += '[';
    line += message.fileName();
    line += ':';
    // A negative line number prints as 0 instead of wrapping to a huge unsigned value.
    line += std::to_string(static_cast<unsigned>(message.line < 0 ? 0 : message.line));
    line += "] ";
    line += message.message;
    return line;
}

}  // namespace app
