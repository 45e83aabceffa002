#pragma once

#include <QPoint>
#include <QWidget>
#include <string>

#include "ui/geometry.h"

namespace ui {
class Window;
}

namespace ui::qt {

// What a window shows where the pointer is, from the model: the tool tip of the view
// under it (hidden where there is none) and a pointing hand over links. Points are the
// model's, y up in the window.
void showModelToolTip(QWidget& widget, Window& window, Point modelPoint, const QPoint& globalPos);
void showLinkCursor(QWidget& widget, Window& window, Point modelPoint);
// Hands a clicked link to the desktop: web and mail links only (never a file or a script).
void openLinkOnDesktop(const std::string& link);

}  // namespace ui::qt
