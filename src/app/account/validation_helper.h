#pragma once

#include <cstddef>
#include <string_view>

namespace app {

// The input rules the sign-up and e-mail log-in screens share. Texts are taken as
// typed: nothing is trimmed.
class ValidationHelper {
public:
    static constexpr std::size_t kMinimumPasswordLength = 5;

    // The whole text (UTF-8) is one address of the form local@domain.tld, with a
    // top-level label of 2 to 20 ASCII letters.
    static bool isValidEmail(std::string_view text);
    // At least five user-perceived characters.
    static bool isValidPassword(std::string_view text);
    // User-perceived characters (grapheme clusters) of a UTF-8 text; invalid bytes
    // count one each, as ICU reads them.
    static std::size_t characterCount(std::string_view text);
};

}  // namespace app
