#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro {

// A 128-bit identifier; written in its canonical upper-case 36-character form.
class UUID {
public:
    explicit UUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Canonical 8-4-4-4-12 hexadecimal text, either case; none for anything else.
    static std::optional<UUID> fromString(std::string_view text);

    // Upper-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by hyphens.
    std::string uuidString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_;
};

}  // namespace kestro
