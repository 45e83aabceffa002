/*
 * Builds styled text as a list of runs, fills in their missing attributes and lays the result out
 * without a real font engine. Text enters through append, which keeps runs non-empty and merges
 * equal neighbours. resolved then produces a copy with concrete fonts, colours and underlines,
 * which layoutHeadless breaks into lines and places one code point at a time. Link opening is
 * separate and goes through one process-wide callback.
 */
#include "ui/attributed_string.h"

#include <algorithm>
#include <cmath>

#include "foundation/logging.h"

namespace ui {

namespace {

// Splits UTF-8 into code points (a stray continuation byte counts as its own).
std::vector<std::string> codePoints(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // Takes one byte plus the continuation bytes (10xxxxxx) after it, so a three-byte
        // character gives n = 3 and a single entry.
        std::size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

std::function<void(const std::string&)>& opener() {
    // A function-local static is built on first use, so an opener can be installed even during
    // static initialisation.
    static std::function<void(const std::string&)> o;
    return o;
}

}  // namespace

void setLinkOpener(std::function<void(const std::string&)> o) { opener() = std::move(o); }

void openLink(const std::string& url) {
    if (opener())
        opener()(url);
    else
        VLOG_INFO("Link clicked with no way to open it: " + url);
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) { append(std::move(text), std::move(attributes)); }

AttributedString& AttributedString::append(std::string text, TextAttributes attributes) {
    // Dropping empty text keeps every run non-empty, which is what lets empty() look only at
    // runs_.
    if (text.empty()) return *this;
    if (!runs_.empty() && runs_.back().attributes == attributes)
        runs_.back().text += text;  // neighbours with one look stay one run
    else
        runs_.push_back({std::move(text), std::move(attributes)});
    return *this;
}

AttributedString& AttributedString::append(const AttributedString& other) {
    // Going through the other append merges the first run with the current last one if they look
    // the same. The other text's paragraph style is not taken over.
    for (const auto& r : other.runs_) append(r.text, r.attributes);
    return *this;
}

std::string AttributedString::string() const {
    std::string s;
    for (const auto& r : runs_) s += r.text;
    return s;
}

std::size_t AttributedString::length() const {
    std::size_t n = 0;
    for (const auto& r : runs_) n += utf8Length(r.text);
    return n;
}

// Index becomes relative to each run in turn: with runs "ab" and "cde", index 3 becomes 1 and
// falls in the second. The pointer refers into runs_, so it is valid only until the text changes.
const TextRun* AttributedString::runAt(std::size_t index) const {
    for (const auto& r : runs_) {
        std::size_t n = utf8Length(r.text);
        if (index < n) return &r;
        index -= n;
    }
    return nullptr;
}

std::optional<std::string> AttributedString::linkAt(std::size_t index) const {
    const TextRun* r = runAt(index);
    return r ? r->attributes.link : std::nullopt;
}

Font resolvedFont(const TextAttributes& a, const Font& defaultFont) {
    Font f = a.font.value_or(defaultFont);
    if (a.weight) f = f.withWeight(*a.weight);
    // An explicit false also counts and turns off the italic of an italic default font.
    if (a.italic) f.italic = *a.italic;
    return f;
}

AttributedString AttributedString::resolved(const Font& font, const Color& color, const Color& linkColor) const {
    AttributedString out;
    out.paragraphStyle = paragraphStyle;
    for (const auto& r : runs_) {
        TextAttributes a;
        a.font = resolvedFont(r.attributes, font);
        a.link = r.attributes.link;
        // The run's own colour wins, then the link colour for links, then the default. In the same
        // way, an explicit underline of false leaves a link without a line.
        a.color = r.attributes.color.value_or(r.attributes.link ? linkColor : color);
        a.underline = r.attributes.underline.value_or(r.attributes.link.has_value());
        // Pushed directly rather than appended, so the runs stay one to one with the source even
        // when two now look alike.
        out.runs_.push_back({r.text, std::move(a)});
    }
    return out;
}

TextLayoutResult layoutHeadless(const AttributedString& text, double width, bool wraps) {
    struct Glyph {
        std::string cp;
        double w, h;
    };
    std::vector<Glyph> glyphs;
    for (const auto& r : text.runs()) {
        double size = r.attributes.font ? r.attributes.font->pointSize : 13;
        for (auto& cp : codePoints(r.text)) glyphs.push_back({cp, cp == "\n" ? 0 : size * 0.5, std::ceil(size * 1.25)});
    }
    // Lines as [begin, end) glyph ranges: hard breaks at newlines, soft ones after the
    // last space that still fits.
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::size_t begin = 0;
    double run = 0;
    // A plain sentinel rather than an optional: GCC's -O1 flow analysis (the sanitizer
    // build) misreads the optional as used uninitialised.
    constexpr std::size_t kNoSpace = static_cast<std::size_t>(-1);
    std::size_t lastSpace = kNoSpace;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i].cp == "\n") {
            // The newline belongs to the line it ends, so every code point falls in exactly one
            // line.
            lines.emplace_back(begin, i + 1);
            begin = i + 1;
            run = 0;
            lastSpace = kNoSpace;
            continue;
        }
        // The `i > begin` test keeps at least one glyph on a line, so a box narrower than a glyph
        // cannot produce empty lines.
        if (wraps && width > 0 && run + glyphs[i].w > width && i > begin) {
            // At 13 points and width 40, "hello world" reaches 39 with the space, and "w" would
            // make 45.5, so the cut falls after the space. A word with no space before it on the
            // line is split at i.
            std::size_t cut = lastSpace != kNoSpace ? lastSpace + 1 : i;
            lines.emplace_back(begin, cut);
            begin = cut;
            run = 0;
            // Glyphs after the cut move to the new line, so their widths must be counted again.
            for (std::size_t k = begin; k < i; ++k) run += glyphs[k].w;
            lastSpace = kNoSpace;
        }
        if (glyphs[i].cp == " ") lastSpace = i;
        run += glyphs[i].w;
    }
    // Empty text still gets one empty line. Text ending in a newline gets no extra line after it.
    if (begin < glyphs.size() || lines.empty()) lines.emplace_back(begin, glyphs.size());

    TextLayoutResult out;
    out.characters.resize(glyphs.size());
    double y = 0, widest = 0;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        auto [b, e] = lines[li];
        double w = 0, h = 0;
        for (std::size_t k = b; k < e; ++k) {
            w += glyphs[k].w;
            h = std::max(h, glyphs[k].h);
        }
        if (h == 0) h = glyphs.empty() ? 0 : glyphs[std::min(b, glyphs.size() - 1)].h;
        double x = 0;
        auto align = text.paragraphStyle.alignment;
        // Aligns within the box only when it has a width. An unwrapped line wider than the box
        // starts at a negative x: width 40 and w 52 centre at -6.
        if (width > 0 && align == TextAlignment::Center) x = (width - w) / 2;
        if (width > 0 && align == TextAlignment::Right) x = width - w;
        for (std::size_t k = b; k < e; ++k) {
            // Every rect takes the full line height, so characters of mixed sizes share one top
            // and bottom.
            out.characters[k] = {x, y, glyphs[k].w, h};
            x += glyphs[k].w;
        }
        widest = std::max(widest, w);
        // Spacing goes between lines only: two 17 point lines with spacing 4 are 38 high.
        y += h + (li + 1 < lines.size() ? text.paragraphStyle.lineSpacing : 0);
    }
    out.size = {std::ceil(widest), std::ceil(y)};
    return out;
}

}  // namespace ui
