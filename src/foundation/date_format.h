#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

// Formats and parses the few date shapes the app uses. Pattern letters follow the
// platform's date-format patterns: yyyy yy MM M dd d HH H hh h mm m ss s S.. (fraction,
// truncated), a, Z/ZZ/ZZZ (+0000), ZZZZZ (+00:00, or "Z" at UTC), quoted 'literals'
// and '' for a quote. Other characters are copied.
class DateFormat {
public:
    enum class Zone { Utc, Local };

    static constexpr std::string_view kLogPattern = "yyyy-MM-dd HH:mm:ss:SSSZZZ";
    static constexpr std::string_view kIso8601Milliseconds = "yyyy-MM-dd'T'HH:mm:ss.SSSZ";
    static constexpr std::string_view kDay = "yyyy-MM-dd";

    // `seconds` since the Unix epoch. Local uses the process's TZ.
    static std::string format(double seconds, std::string_view pattern, Zone zone = Zone::Utc);
    static std::string format(std::chrono::system_clock::time_point time, std::string_view pattern,
                              Zone zone = Zone::Utc);

    // "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|+HHMM|+HH)"; nullopt for anything else,
    // including out-of-range fields (February 30th, hour 24).
    static std::optional<double> parseIso8601(std::string_view text);
    static std::optional<std::chrono::system_clock::time_point> parseIso8601TimePoint(std::string_view text);
};

}  // namespace foundation
