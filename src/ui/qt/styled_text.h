#pragma once

#include <QFont>
#include <QPainter>
#include <QTextLayout>
#include <filesystem>
#include <memory>
#include <optional>

#include "ui/attributed_string.h"
#include "ui/font.h"

namespace ui::qt {

// Registers the font files of the resources with Qt and maps the app's face names
// (fonts/fonts.json) to them; a face whose file is missing maps to the system sans
// font in the same weight and style. Returns how many faces have their own file.
// `table` replaces the resources' fonts/fonts.json (tests).
int registerResourceFonts(const std::optional<std::filesystem::path>& table = std::nullopt);
// Forgets them again (before the application object goes).
void unregisterResourceFonts();
// The Qt font for a model font: a mapped face, the system font, or a family by name.
QFont toQFont(const Font& font);
// Whether a family is available (a mapped face counts only with its own file).
bool hasFontFamily(const std::string& family);

// Styled text (resolved) laid out from (0, 0), y down, in a box `width` wide.
struct StyledLayout {
    std::unique_ptr<QTextLayout> layout;
    QString text;
    QSizeF size;
    // Code-point index of each UTF-16 position (one past the end included).
    std::vector<std::size_t> codePointAt;
};
StyledLayout layoutStyledText(const AttributedString& text, double width, bool wraps);
// Draws it into `rect` (painter in y-down coordinates there).
void drawStyledText(QPainter& painter, const QRectF& rect, const AttributedString& text, bool wraps);

// The backend's text measurer: metrics of the fonts it paints with.
std::shared_ptr<TextMeasurer> makeTextMeasurer();

}  // namespace ui::qt
