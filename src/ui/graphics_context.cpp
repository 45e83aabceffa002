/*
 * Records drawing calls as a list of commands instead of painting. Each method sets the fields its
 * kind needs, leaves the others at their defaults and appends through add(), so commands stand in
 * call order. That order matters for clips and saved states, which act on what follows them.
 */
#include "ui/graphics_context.h"

#include "ui/attributed_string.h"

namespace ui {

void GraphicsContext::clip(const BezierPath& path) {
    DrawCommand c{DrawCommand::Kind::Clip};
    c.path = path;
    add(std::move(c));
}

void GraphicsContext::fill(const BezierPath& path, const Color& color) {
    DrawCommand c{DrawCommand::Kind::FillPath};
    c.path = path;
    c.color = color;
    add(std::move(c));
}

void GraphicsContext::stroke(const BezierPath& path, const Color& color, double lineWidth, bool roundCap) {
    DrawCommand c{DrawCommand::Kind::StrokePath};
    c.roundCap = roundCap;
    c.path = path;
    c.color = color;
    c.lineWidth = lineWidth;
    add(std::move(c));
}

void GraphicsContext::fillPattern(const BezierPath& path, const ImageRef& image) {
    DrawCommand c{DrawCommand::Kind::FillPattern};
    c.path = path;
    c.image = image;
    add(std::move(c));
}

void GraphicsContext::drawImage(const ImageRef& image, const Rect& rect, double alpha) {
    // A null image records nothing, so the result of a failed lookup can be passed straight in.
    if (!image) return;
    DrawCommand c{DrawCommand::Kind::DrawImage};
    c.image = image;
    c.rect = rect;
    c.alpha = alpha;
    add(std::move(c));
}

void GraphicsContext::drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color,
                               TextAlignment alignment) {
    DrawCommand c{DrawCommand::Kind::DrawText};
    c.text = text;
    c.rect = rect;
    c.font = font;
    c.color = color;
    c.alignment = alignment;
    add(std::move(c));
}

void GraphicsContext::drawStyledText(const AttributedString& text, const Rect& rect, bool wraps) {
    DrawCommand c{DrawCommand::Kind::DrawStyledText};
    // The command holds its own copy, so the caller may change or destroy its text before the list
    // is replayed.
    c.styledText = std::make_shared<const AttributedString>(text);
    // The plain string goes along, so readers of the list find the characters in the same field as
    // for DrawText.
    c.text = text.string();
    c.rect = rect;
    c.alignment = text.paragraphStyle.alignment;
    c.wraps = wraps;
    add(std::move(c));
}

}  // namespace ui
