/*
 * Extracts whole numbers from text and recognises internal e-mail addresses. integerComponents
 * splits the text with isDecimalDigit and passes each piece to appendPiece, which decides whether
 * it counts; the e-mail check stands alone.
 */
#include "app/common/string_extensions.h"

#include "foundation/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace app {

namespace {

// First code point (digit zero) of every run of ten decimal digits (general category
// Nd), Unicode 14.
constexpr std::array<char32_t, 66> kDecimalDigitZeros = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// The table must stay sorted for the binary search. The nearest zero at or below the character
// decides: '7' (0x37) is 7 above 0x30 and passes, ':' (0x3A) is 10 above and fails.
bool isDecimalDigit(char32_t c) {
    auto it = std::upper_bound(kDecimalDigitZeros.begin(), kDecimalDigitZeros.end(), c);
    if (it == kDecimalDigitZeros.begin()) return false;
    return c - *(it - 1) < 10;
}

// Adjacent separators give empty pieces, dropped here. 9223372036854775808 is one past the int64
// maximum, so from_chars reports an error and the piece is skipped.
void appendPiece(std::string_view piece, bool asciiOnly, std::vector<std::int64_t>& out) {
    if (piece.empty() || !asciiOnly) return;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec == std::errc() && end == piece.data() + piece.size()) out.push_back(value);
}

}  // namespace

std::vector<std::int64_t> integerComponents(std::string_view text) {
    std::vector<std::int64_t> out;
    std::size_t pieceStart = 0;
    bool asciiOnly = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        // Moves pos past the code point, while `at` keeps its start as the end of the piece. In
        // "a12-7" the '-' closes "12" and the next piece starts at "7".
        const auto cp = foundation::text::decodeUtf8(text, pos);
        if (cp && isDecimalDigit(*cp)) {
            if (*cp > 0x7F) asciiOnly = false;
            continue;
        }
        appendPiece(text.substr(pieceStart, at - pieceStart), asciiOnly, out);
        pieceStart = pos;
        asciiOnly = true;
    }
    // The last piece has no separator after it to close it.
    appendPiece(text.substr(pieceStart), asciiOnly, out);
    return out;
}

bool isInternalEmail(std::string_view email) {
    const auto at = email.find('@');
    if (at == std::string_view::npos) return false;
    auto domain = email.substr(at + 1);
    if (const auto second = domain.find('@'); second != std::string_view::npos) domain = domain.substr(0, second);
    const auto word = domain.substr(0, domain.find('.'));
    static constexpr std::string_view kInternalWords[] = {"aurvane", "vqlt", "tfbnw"};
    return std::find(std::begin(kInternalWords), std::end(kInternalWords), word) != std::end(kInternalWords);
}

}  // namespace app
