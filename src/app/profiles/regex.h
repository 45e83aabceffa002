#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

// A regular expression in ICU syntax with its options. Strings test themselves
// against one with matches().
struct Regex {
    enum Option : std::uint32_t {
        caseInsensitive = 1u << 0,
        allowCommentsAndWhitespace = 1u << 1,
        ignoreMetacharacters = 1u << 2,
        dotMatchesLineSeparators = 1u << 3,
        anchorsMatchLines = 1u << 4,
        useUnixLineSeparators = 1u << 5,
        useUnicodeWordBoundaries = 1u << 6,
    };
    using Options = std::uint32_t;

    std::string pattern;
    Options options = 0;
};

// True when the expression finds at least one match anywhere in `text` (UTF-8). The
// expression is compiled for each call; one that does not compile logs an error and
// matches nothing.
bool matches(std::string_view text, const Regex& regex);

}  // namespace app
