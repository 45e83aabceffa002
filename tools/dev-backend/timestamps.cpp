/*
 * Converts between Unix milliseconds and ISO 8601 text in UTC. Parsing moves one cursor through
 * the text: the helpers check what stands there and advance it only on a match, so the first
 * mismatch ends in an empty result. Numbers are range-checked after the whole text is read, and
 * the zone offset is taken off last.
 */
#include "timestamps.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace dev_backend {
namespace {

// Needs exactly `count` digits. On failure `pos` stays put, but `value` may hold a partial number.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    // The cast matters because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_timestamp(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t millis = unix_ms % 1000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
  // which becomes -1 s and 999 ms, or 23:59:59.999 on 1969-12-31.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(millis));
  return buffer;
}

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  int offset_minutes = 0;
  if (pos < text.size()) {
    if (!expect(text, pos, 'T') || !read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, second)) {
      return std::nullopt;
    }
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      // The fraction must have three digits; ".5" is refused.
      if (!read_digits(text, pos, 3, millis)) return std::nullopt;
    }
    if (pos < text.size() && text[pos] == 'Z') {
      ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const int sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int oh = 0, om = 0;
      if (!read_digits(text, pos, 2, oh) || !expect(text, pos, ':') ||
          !read_digits(text, pos, 2, om)) {
        return std::nullopt;
      }
      offset_minutes = sign * (oh * 60 + om);
    } else {
      // A time without a zone is refused rather than taken as local.
      return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const std::time_t t = timegm(&tm);
  // Local time minus offset is UTC: 02:00 at +02:00 has an offset of 120 minutes and gives 00:00.
  return (static_cast<std::int64_t>(t) - offset_minutes * 60) * 1000 + millis;
}

}  // namespace dev_backend
