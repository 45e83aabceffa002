/*
 * Turns bytes and numbers into text and back: base64 both ways, percent-encoding, random UUIDs,
 * shortest number text, and UTF-8 decoding and repair. The functions keep no state between calls.
 * Malformed input to a decoder comes back as nullopt rather than an exception, and the UTF-8
 * decoder still advances when it fails, which is what lets the repair loop step over bad bytes and
 * finish.
 */
#include "foundation/text.h"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

namespace foundation::text {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 'A' gives 0, 'a' 26, '0' 52. Anything else, '=' included, gives -1, so
// padding has to be dealt with before calling this.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// getrandom() may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
// continues from `done` until the buffer is full.
void fillRandom(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No entropy source at all: identifiers would collide, so stop here.
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts widen each byte before the shift. The 24 bits are then cut into four 6-bit
        // indexes, high bits first, so "Man" becomes "TWFu".
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One byte left over fills two characters, the second padded with zero bits: 0x4D gives
    // indexes 19 and 16, hence "TQ==".
    if (rest == 1) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    return base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Empty text decodes to an empty vector, not to nullopt, so callers can tell "no bytes" from
// "malformed".
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is accepted in the last group only. Elsewhere `pad` stays 0, and a '=' reaches
        // sextet() and is refused.
        if (last && text[i + 3] == '=') pad = (text[i + 2] == '=') ? 2 : 1;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int v;
            // Padded positions count as zero bits so that the shifts below stay the same for every
            // group. "TQ==" builds 0x4D0000, and with pad 2 only the top byte, 0x4D, is output.
            if (j >= 4 - std::size_t(pad)) {
                v = 0;
            } else {
                v = sextet(text[i + j]);
                if (v < 0) return std::nullopt;  // also catches '=' in the wrong place
            }
            n = (n << 6) | std::uint32_t(v);
        }
        out.push_back(std::uint8_t(n >> 16));
        if (pad < 2) out.push_back(std::uint8_t(n >> 8));
        if (pad < 1) out.push_back(std::uint8_t(n));
    }
    return out;
}

std::string percentEncodePathSegment(std::string_view segment) { return percentEncode(segment); }

std::string percentEncode(std::string_view text, std::string_view alsoKept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Works on bytes, not characters, so a two-byte UTF-8 letter such as C3 A9 becomes "%C3%A9".
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F.
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' ||
                          (c != 0 && alsoKept.find(char(c)) != std::string_view::npos);
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string uuidV4() {
    std::uint8_t b[16];
    fillRandom(b, sizeof b);
    // Sets the version and variant bits and leaves the other 122 random: 0xFF becomes 0x4F in byte
    // 6 and 0xBF in byte 8.
    b[6] = std::uint8_t((b[6] & 0x0F) | 0x40);
    b[8] = std::uint8_t((b[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    return out;
}

// to_chars ignores the locale, so the decimal separator is a point everywhere. 64 characters are
// ample for the shortest form of a double.
std::string shortestDouble(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Needs its own float overload: widened to double first, 0.1f would print as 0.10000000149011612
// instead of 0.1.
std::string shortestFloat(float value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// `pos` must be less than s.size(), as the lead byte is read without a check. For example E2 82 AC
// yields 0x20AC and moves `pos` by 3.
std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++pos;
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is malformed. This check also keeps the loop below
    // inside the view.
    if (pos + length > s.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[pos + k]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. C0 AF decodes to 0x2F, which
    // is below 0x80, so it is refused as overlong.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return cp;
}

std::string repairUtf8(std::string_view text, std::size_t* replaced) {
    std::string out;
    out.reserve(text.size());
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // Tests whether a value is present, not the value itself, so a NUL character is kept.
        // Valid sequences are copied byte for byte, and a U+FFFD already in the input is not
        // counted as replaced.
        if (decodeUtf8(text, pos)) {
            out.append(text.substr(start, pos - start));
        } else {
            out += "\xEF\xBF\xBD";
            ++count;
        }
    }
    if (replaced) *replaced = count;
    return out;
}

}  // namespace foundation::text
