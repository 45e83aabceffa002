/*
 * Converts a UUID between its 16 bytes and hyphenated hexadecimal text, two digits per byte with
 * the high half first.
 */
#include "kestro_client/uuid.h"

namespace kestro {

namespace {
// Returns -1 for a character that is not a hexadecimal digit, so the sign alone tells the caller.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool isHyphenAt(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }
}  // namespace

std::optional<UUID> UUID::fromString(std::string_view text) {
    // This length bounds the loop: 4 hyphens and 32 digits make 16 pairs, so neither text[i + 1]
    // nor bytes[byte] runs past its end.
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenAt(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0 || isHyphenAt(i + 1)) return std::nullopt;
        // For example, "a7" gives 10 * 16 + 7 = 167.
        bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return UUID(bytes);
}

std::string UUID::uuidString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // These count bytes, not characters: 4 bytes are the first 8 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes_[i] >> 4];
        text += kHex[bytes_[i] & 15];
    }
    return text;
}

}  // namespace kestro
