/*
 * Checks e-mail addresses and password lengths on ICU text converted from UTF-8. An address has to
 * match one fixed pattern, while a password is judged only by its number of user-perceived
 * characters. When ICU fails, an address is refused and a password gets a coarser count.
 */
#include "app/account/validation_helper.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "foundation/logging.h"

namespace app {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

constexpr const char* kEmailPattern = "[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,20}";

}  // namespace

bool ValidationHelper::isValidEmail(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // Compiled once; the pattern is fixed.
    static const std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kEmailPattern), 0, status));
    // A failed first compile leaves the static pointer null, so later calls end here as well.
    if (!pattern) {
        VLOG_ERROR("The e-mail pattern does not compile");
        return false;
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString subject = fromUtf8(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) return false;
    // matches() takes the whole text, not a part of it.
    const bool whole = matcher->matches(status);
    return U_SUCCESS(status) && whole;
}

std::size_t ValidationHelper::characterCount(std::string_view text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString subject = fromUtf8(text);
    // Falls back to code points, where e plus a combining accent counts 2 instead of 1.
    if (U_FAILURE(status) || !breaks) return static_cast<std::size_t>(subject.countChar32());
    breaks->setText(subject);
    std::size_t count = 0;
    // Each step lands on the end of one character: "ab" gives 1, 2, then DONE, so the count is 2.
    for (auto at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

bool ValidationHelper::isValidPassword(std::string_view text) {
    return characterCount(text) >= kMinimumPasswordLength;
}

}  // namespace app
