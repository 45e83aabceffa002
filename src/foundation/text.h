#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation::text {

// Standard alphabet, with padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view bytes);
// Strict: standard alphabet, padded to a multiple of four, no whitespace.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Encodes every byte except the RFC 3986 unreserved characters (ALPHA DIGIT - . _ ~),
// so "/", "?", "#" and "%" inside a segment cannot change the URL's structure.
std::string percentEncodePathSegment(std::string_view segment);
// The same, keeping also the characters in `alsoKept` (e.g. "/" for a whole path).
std::string percentEncode(std::string_view text, std::string_view alsoKept = {});

// Random (version 4) UUID in upper-case canonical form, from getrandom().
std::string uuidV4();

// Shortest text that reads back to the same value.
std::string shortestDouble(double value);
std::string shortestFloat(float value);

// Decodes the UTF-8 sequence at `pos` and moves past it; on a malformed, overlong,
// surrogate or out-of-range sequence returns nullopt and moves one byte on.
std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& pos);

// The text with each byte that starts no valid UTF-8 sequence replaced by U+FFFD;
// `replaced` (when given) counts them.
std::string repairUtf8(std::string_view text, std::size_t* replaced = nullptr);

}  // namespace foundation::text
