#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace app {

// The integers written in `text`, in order. The text is cut at every code point that
// is not a decimal digit of some script ("-" and "." are separators too, so there are
// no signs or fractions); a piece is kept when it reads as a base-10 int64 in ASCII
// digits. Pieces that overflow or hold digits of other scripts are skipped. Invalid
// UTF-8 bytes count as separators.
std::vector<std::int64_t> integerComponents(std::string_view text);

// Whether an e-mail address belongs to the maker's own or test accounts: the first
// dot-separated piece of the text between the first and second "@" is exactly (case
// matters) "aurvane", "vqlt" or "tfbnw" (the domain of the login platform's test users).
// False without an "@".
bool isInternalEmail(std::string_view email);

}  // namespace app
