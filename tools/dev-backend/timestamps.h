#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dev_backend {

// "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'" in UTC, the form the client decodes first.
std::string format_timestamp(std::int64_t unix_ms);
// Reads "yyyy-MM-dd", or date and time with optional milliseconds and "Z" or
// a "+hh:mm" offset. Plain dates are taken as UTC midnight.
std::optional<std::int64_t> parse_timestamp(std::string_view text);

}  // namespace dev_backend
