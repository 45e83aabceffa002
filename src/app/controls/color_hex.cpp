/*
 * Turns a text into a colour without failing. The ends are trimmed, one "#" is dropped, and the
 * rest is split into characters so that the length test counts characters and not bytes; six of
 * them are read as three pairs. A bad character only cuts its own pair short: "12G45x" splits into
 * "12", "G4" and "5x" and gives 18, 0 and 5.
 */
#include "app/controls/color_hex.h"

#include <vector>

namespace app {

namespace {

int hexDigit(const std::string& ch) {
    if (ch.size() != 1) return -1;
    char c = ch[0];
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One UTF-8 code point per entry, so a non-ASCII character counts once.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (unsigned char c : text) {
        // A byte of the form 10xxxxxx continues the previous entry. The empty test lets a stray
        // one at the start open an entry, since back() needs one.
        if ((c & 0xC0) != 0x80 || out.empty()) out.emplace_back();
        out.back().push_back(static_cast<char>(c));
    }
    return out;
}

// A scanner's read of one pair: leading blanks skipped, then hex digits up to the
// first other character.
unsigned readPair(const std::string& a, const std::string& b) {
    std::vector<const std::string*> pair{&a, &b};
    std::size_t i = 0;
    while (i < pair.size() && (*pair[i] == " " || *pair[i] == "\t" || *pair[i] == "\n" || *pair[i] == "\r")) ++i;
    unsigned value = 0;
    for (; i < pair.size(); ++i) {
        int d = hexDigit(*pair[i]);
        // "4G" stops here with 4, not 64. Two digits give at most 255, so no clamp is needed.
        if (d < 0) break;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return value;
}

}  // namespace

ui::Color colorFromHex(const std::string& hex) {
    std::size_t begin = 0, end = hex.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (begin < end && blank(hex[begin])) ++begin;
    while (end > begin && blank(hex[end - 1])) --end;
    std::string text = hex.substr(begin, end - begin);
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    auto chars = characters(text);
    if (chars.size() != 6) return ui::Color::black();
    unsigned r = readPair(chars[0], chars[1]), g = readPair(chars[2], chars[3]), b = readPair(chars[4], chars[5]);
    return ui::Color::rgb255(static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
}

}  // namespace app
