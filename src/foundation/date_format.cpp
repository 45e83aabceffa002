/*
 * Turns epoch times into text by pattern, and strict ISO 8601 text back into epoch times. Both
 * format overloads split the time into whole seconds rounded down and a non-negative remainder,
 * then hand these to one pattern walker. Both parsers share one cursor-based reader and differ
 * only in how they pack its seconds and nanoseconds. Formatting uses the C library's calendar,
 * while parsing counts the days itself.
 */
#include "foundation/date_format.h"

#include <cmath>
#include <cstdint>
#include <ctime>

namespace foundation {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so the leap day falls last and January and February belong
    // to the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 becomes a large unsigned value, but unsigned sums wrap, so March counts as 0 and
    // February as 11.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; parseParts tests the month before it calls this.
unsigned daysInMonth(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// width is a minimum and counts digits only: -5 at width 2 gives -05, and 2024 at width 1 stays
// whole.
void appendNumber(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

void appendOffset(std::string& out, long offsetSeconds, bool colon) {
    out += offsetSeconds < 0 ? '-' : '+';
    // Splitting the magnitude keeps the minutes positive: -12600 gives hours 3 and minutes 30,
    // written -03:30 or -0330.
    long a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    appendNumber(out, a / 3600, 2);
    if (colon) out += ':';
    appendNumber(out, (a / 60) % 60, 2);
}

std::string formatParts(std::time_t whole, long nanos, std::string_view pattern, DateFormat::Zone zone) {
    std::tm tm{};
    long offset = 0;
    if (zone == DateFormat::Zone::Local) {
        localtime_r(&whole, &tm);
        offset = tm.tm_gmtoff;
    } else {
        gmtime_r(&whole, &tm);
    }
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            // Quoted literal; '' inside it is a quote.
            ++i;
            // An unclosed quote copies the rest of the pattern as literal text.
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += pattern[i++];
            }
            continue;
        }
        // A run of one letter is one field and its length is the width, so yyyy and yy are told
        // apart by n.
        std::size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        int w = static_cast<int>(n);
        switch (c) {
            case 'y':
                if (n == 2) appendNumber(out, (tm.tm_year + 1900) % 100, 2);
                else appendNumber(out, tm.tm_year + 1900, w);
                break;
            case 'M': appendNumber(out, tm.tm_mon + 1, w); break;
            case 'd': appendNumber(out, tm.tm_mday, w); break;
            case 'H': appendNumber(out, tm.tm_hour, w); break;
            case 'h': appendNumber(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, w); break;
            case 'm': appendNumber(out, tm.tm_min, w); break;
            case 's': appendNumber(out, tm.tm_sec, w); break;
            case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
            case 'S': {
                // Adding 1000000000 keeps the leading zeros: 5000000 ns becomes 1005000000, then
                // 005000000, so SSS prints 005. nanos must lie in 0 to 999999999.
                std::string frac = std::to_string(1000000000L + nanos).substr(1);  // 9 digits
                for (std::size_t k = 0; k < n; ++k) out += k < frac.size() ? frac[k] : '0';
                break;
            }
            case 'Z':
                if (n >= 5 && offset == 0) out += 'Z';
                else appendOffset(out, offset, n >= 5);
                break;
            default: out.append(n, c); break;
        }
        i += n;
    }
    return out;
}

struct Cursor {
    std::string_view s;
    std::size_t pos = 0;
    bool done() const { return pos >= s.size(); }
    bool take(char c) {
        if (pos < s.size() && s[pos] == c) { ++pos; return true; }
        return false;
    }
    // Takes exactly count digits, with no sign or space. On failure out is untouched but pos may
    // have moved, so callers give up rather than retry.
    bool digits(int count, int& out) {
        int v = 0;
        for (int k = 0; k < count; ++k) {
            if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
            v = v * 10 + (s[pos++] - '0');
        }
        out = v;
        return true;
    }
};

// Seconds and nanoseconds since the epoch.
std::optional<std::pair<std::int64_t, long>> parseParts(std::string_view text) {
    Cursor c{text};
    int y, mo, d, h, mi, s;
    if (!c.digits(4, y) || !c.take('-') || !c.digits(2, mo) || !c.take('-') || !c.digits(2, d)) return std::nullopt;
    if (!(c.take('T') || c.take('t'))) return std::nullopt;
    if (!c.digits(2, h) || !c.take(':') || !c.digits(2, mi) || !c.take(':') || !c.digits(2, s)) return std::nullopt;
    long nanos = 0;
    if (c.take('.') || c.take(',')) {
        int count = 0;
        long scale = 100000000L;
        while (!c.done() && c.s[c.pos] >= '0' && c.s[c.pos] <= '9') {
            // scale falls to 0 after nine digits, so further ones are accepted but add nothing;
            // .25 gives 200000000 + 50000000.
            nanos += (c.s[c.pos] - '0') * scale;
            scale /= 10;
            ++c.pos;
            ++count;
        }
        if (count == 0) return std::nullopt;
    }
    long offset = 0;
    if (c.take('Z') || c.take('z')) {
    } else if (!c.done() && (c.s[c.pos] == '+' || c.s[c.pos] == '-')) {
        int sign = c.s[c.pos++] == '-' ? -1 : 1;
        int oh, om = 0;
        if (!c.digits(2, oh)) return std::nullopt;
        if (!c.done()) {
            c.take(':');
            // Reached only when text follows the hours, so +02 is accepted and +02: is not.
            if (!c.digits(2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600L + om * 60L);
    } else {
        return std::nullopt;  // no zone: ambiguous, refuse rather than guess
    }
    if (!c.done()) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(mo))) return std::nullopt;
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // Local time minus its offset is UTC: 12:00 at +02:00 becomes 10:00.
    std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + s - offset;
    return std::make_pair(secs, nanos);
}

}  // namespace

std::string DateFormat::format(double seconds, std::string_view pattern, Zone zone) {
    if (!std::isfinite(seconds)) seconds = 0;
    // floor keeps the remainder non-negative before the epoch: -0.25 gives whole -1 and 750000
    // micros, which prints as .750 of the second before.
    double whole = std::floor(seconds);
    // A double holds today's times to about a quarter microsecond, so 0.123 may come
    // back as 0.12299990; rounding to whole microseconds first keeps the truncated
    // milliseconds right.
    long long micros = std::llround((seconds - whole) * 1e6);
    // Rounding can reach a full second, as for 0.9999999, and then carries over.
    if (micros >= 1000000) {
        micros -= 1000000;
        whole += 1;
    }
    return formatParts(static_cast<std::time_t>(whole), static_cast<long>(micros * 1000), pattern, zone);
}

std::string DateFormat::format(std::chrono::system_clock::time_point time, std::string_view pattern, Zone zone) {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
    std::int64_t whole = ns / 1000000000LL;
    long rest = static_cast<long>(ns % 1000000000LL);
    // Division truncates toward zero, so times before the epoch borrow a second: -1 ns gives whole
    // 0 and rest -1, then -1 and 999999999.
    if (rest < 0) {
        rest += 1000000000L;
        --whole;
    }
    return formatParts(static_cast<std::time_t>(whole), rest, pattern, zone);
}

std::optional<double> DateFormat::parseIso8601(std::string_view text) {
    auto p = parseParts(text);
    if (!p) return std::nullopt;
    return static_cast<double>(p->first) + static_cast<double>(p->second) / 1e9;
}

std::optional<std::chrono::system_clock::time_point> DateFormat::parseIso8601TimePoint(std::string_view text) {
    using namespace std::chrono;
    auto p = parseParts(text);
    if (!p) return std::nullopt;
    // Cut to the system clock's tick, which may be coarser than a nanosecond.
    return system_clock::time_point(duration_cast<system_clock::duration>(seconds(p->first) + nanoseconds(p->second)));
}

}  // namespace foundation
