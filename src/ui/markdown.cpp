/*
 * Turns Markdown into styled text through callbacks that MD4C makes while it parses. They share
 * one RenderState, passed as userdata: entering and leaving blocks and spans updates its counters
 * and link stack, and text goes through emit, which adds any due break and applies the style in
 * force at that moment. escapeMarkdown prepares literal text so that a later parse shows it
 * unchanged.
 */
#include "ui/markdown.h"

#include <md4c.h>

#include <cctype>
#include <vector>

#include "foundation/logging.h"

namespace ui {
namespace {

struct RenderState {
    const MarkdownStyle* style = nullptr;
    AttributedString out;
    // Counts rather than flags, so that closing an inner span leaves an enclosing one of the same
    // kind in force.
    int bold = 0;
    int italic = 0;
    std::vector<std::string> links;
    int paragraphs = 0;  // blocks of text seen so far, for the blank lines between them
    bool pendingBreak = false;
    int listDepth = 0;

    // Bold decides the font when both apply: bold italic uses the bold font, or the base font at
    // weight 700, with the italic attribute, and leaves italicFont aside.
    TextAttributes attributes() const {
        TextAttributes a;
        a.color = style->baseColor;
        if (bold > 0) {
            a.font = style->boldFont ? *style->boldFont : style->baseFont;
            if (!style->boldFont) a.weight = 700;
            if (italic > 0) a.italic = true;
        } else if (italic > 0) {
            a.font = style->italicFont ? *style->italicFont : style->baseFont;
            if (!style->italicFont) a.italic = true;
        } else {
            a.font = style->baseFont;
        }
        if (!links.empty()) {
            a.link = links.back();
            a.color = style->linkColor ? *style->linkColor : AttributedString::defaultLinkColor();
        }
        return a;
    }

    void emit(const std::string& text) {
        if (text.empty()) return;
        // A break waits for the next text, so none trails at the end of the output. Inside a list
        // it is one newline, elsewhere a blank line.
        if (pendingBreak) {
            pendingBreak = false;
            out.append(listDepth > 0 ? "\n" : "\n\n", {.font = style->baseFont, .color = style->baseColor});
        }
        out.append(text, attributes());  // neighbours of one look stay one run
    }
};

int enterBlock(MD_BLOCKTYPE type, void*, void* userdata) {
    auto& s = *static_cast<RenderState*>(userdata);
    switch (type) {
        case MD_BLOCK_P:
        case MD_BLOCK_H:
        case MD_BLOCK_CODE:
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_LI:
            // The first block gets no break. As this is a flag, a quote after earlier text and the
            // paragraph inside it ask for one break together.
            if (s.paragraphs++ > 0) s.pendingBreak = true;
            if (type == MD_BLOCK_LI) s.emit("• ");
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: ++s.listDepth; break;
        default: break;
    }
    // Zero lets the parser go on; a non-zero result from a callback would abort it.
    return 0;
}

int leaveBlock(MD_BLOCKTYPE type, void*, void* userdata) {
    auto& s = *static_cast<RenderState*>(userdata);
    if (type == MD_BLOCK_UL || type == MD_BLOCK_OL) --s.listDepth;
    return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* userdata) {
    auto& s = *static_cast<RenderState*>(userdata);
    switch (type) {
        case MD_SPAN_STRONG: ++s.bold; break;
        case MD_SPAN_EM: ++s.italic; break;
        case MD_SPAN_A: {
            const auto& href = static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
            // A link without a target still pushes an empty string, so the pop in leaveSpan
            // matches. The text isn't null-terminated, hence the explicit size.
            s.links.emplace_back(href.text ? std::string(href.text, href.size) : std::string());
            break;
        }
        default: break;
    }
    return 0;
}

int leaveSpan(MD_SPANTYPE type, void*, void* userdata) {
    auto& s = *static_cast<RenderState*>(userdata);
    switch (type) {
        case MD_SPAN_STRONG: --s.bold; break;
        case MD_SPAN_EM: --s.italic; break;
        case MD_SPAN_A:
            if (!s.links.empty()) s.links.pop_back();
            break;
        default: break;
    }
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* userdata) {
    auto& s = *static_cast<RenderState*>(userdata);
    switch (type) {
        case MD_TEXT_SOFTBR: s.emit(s.style->softBreaksAsLineBreaks ? "\n" : " "); break;
        case MD_TEXT_BR: s.emit("\n"); break;
        // The UTF-8 bytes of U+FFFD, the replacement character.
        case MD_TEXT_NULLCHAR: s.emit("\xEF\xBF\xBD"); break;
        default: s.emit(std::string(chars, size)); break;
    }
    return 0;
}

}  // namespace

AttributedString renderMarkdown(const std::string& markdown, const MarkdownStyle& style) {
    RenderState state;
    // Only a pointer is kept, so the style must outlive the parse, which ends within this call.
    state.style = &style;
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_COMMONMARK;
    parser.enter_block = enterBlock;
    parser.leave_block = leaveBlock;
    parser.enter_span = enterSpan;
    parser.leave_span = leaveSpan;
    parser.text = text;
    if (md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &state) != 0) {
        VLOG_ERROR("Markdown could not be parsed; shown as plain text");
        // Whatever was rendered before the failure is dropped in favour of the whole source text.
        return AttributedString(markdown, {.font = style.baseFont, .color = style.baseColor});
    }
    return state.out;
}

std::string escapeMarkdown(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // CommonMark lets a backslash escape any ASCII punctuation, so "a*b" becomes "a\*b". The
        // cast is needed because ispunct is undefined for negative values, which bytes of
        // multi-byte characters can have.
        if (std::ispunct(static_cast<unsigned char>(c))) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace ui
