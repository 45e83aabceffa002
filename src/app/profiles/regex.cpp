/*
 * Tests UTF-8 text against an expression by converting both to ICU's UTF-16 strings, compiling the
 * pattern and searching for a first match. Every failure on the way ends in false.
 */
#include "app/profiles/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "foundation/logging.h"

namespace app {

namespace {

// Our option bits are independent of ICU's, so each is translated by itself. For example, 17 is
// caseInsensitive (1) plus anchorsMatchLines (16) and gives UREGEX_CASE_INSENSITIVE |
// UREGEX_MULTILINE.
std::uint32_t icuFlags(Regex::Options options) {
    std::uint32_t flags = 0;
    if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
    if (options & Regex::ignoreMetacharacters) flags |= UREGEX_LITERAL;
    if (options & Regex::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & Regex::anchorsMatchLines) flags |= UREGEX_MULTILINE;
    if (options & Regex::useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
    if (options & Regex::useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
    return flags;
}

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

bool matches(std::string_view text, const Regex& regex) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(fromUtf8(regex.pattern), icuFlags(regex.options), parseError, status));
    if (U_FAILURE(status) || !pattern) {
        VLOG_ERROR("Invalid regular expression \"" + regex.pattern + "\": " + u_errorName(status));
        return false;
    }
    // The matcher refers to this string instead of copying it, so it must be a named variable that
    // outlives the matcher.
    const icu::UnicodeString subject = fromUtf8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    const bool found = matcher->find(0, status);
    // A search can also fail midway, so the status counts as well as the result.
    return U_SUCCESS(status) && found;
}

}  // namespace app
