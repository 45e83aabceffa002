#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/bezier_path.h"
#include "ui/color.h"
#include "ui/font.h"
#include "ui/image.h"

namespace ui {

enum class TextAlignment { Natural, Left, Center, Right, Justified };

class AttributedString;

// One recorded drawing operation, in the coordinates of the view that drew it.
struct DrawCommand {
    enum class Kind { Save, Restore, Clip, FillPath, StrokePath, FillPattern, DrawImage, DrawText, DrawStyledText };
    explicit DrawCommand(Kind k) : kind(k) {}
    Kind kind;
    BezierPath path;
    Color color;
    double lineWidth = 1;
    bool roundCap = false;
    ImageRef image;
    Rect rect;
    double alpha = 1;
    std::string text;
    Font font;
    TextAlignment alignment = TextAlignment::Natural;
    std::shared_ptr<const AttributedString> styledText;  // resolved; laid out from rect's top-left
    bool wraps = false;
};

using DisplayList = std::vector<DrawCommand>;

// What a view's draw() writes into: a display list the backend replays. Tests read the
// commands back (what a slider drew, at which rectangle).
class GraphicsContext {
public:
    void saveGState() { add(DrawCommand(DrawCommand::Kind::Save)); }
    void restoreGState() { add(DrawCommand(DrawCommand::Kind::Restore)); }
    void clip(const BezierPath& path);
    void fill(const BezierPath& path, const Color& color);
    void fillRect(const Rect& rect, const Color& color) { fill(BezierPath::rect(rect), color); }
    void stroke(const BezierPath& path, const Color& color, double lineWidth, bool roundCap = false);
    // Tiles the image over the path (pattern colours).
    void fillPattern(const BezierPath& path, const ImageRef& image);
    void drawImage(const ImageRef& image, const Rect& rect, double alpha = 1);
    void drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color,
                  TextAlignment alignment = TextAlignment::Natural);
    // Styled text with every run resolved, laid out from the top-left of `rect` (in a
    // flipped view; y down) and wrapped to its width when `wraps`.
    void drawStyledText(const AttributedString& text, const Rect& rect, bool wraps);

    const DisplayList& commands() const { return commands_; }
    DisplayList take() { return std::move(commands_); }

private:
    void add(DrawCommand c) { commands_.push_back(std::move(c)); }
    DisplayList commands_;
};

}  // namespace ui
