#pragma once

#include <memory>

class QApplication;
class QDialog;
class QImage;
class QLineEdit;
class QMenuBar;
class QWidget;

namespace ui {
class Alert;
class Window;
}  // namespace ui

namespace ui::qt {

// Installs the Qt backend: QApplication's event loop drives the main run loop (the
// wake handler posts to the GUI thread, which runs what is due and re-arms a timer),
// windows become widgets that paint their layer trees, the status item a tray icon,
// menus QMenus, alerts our own dialogs and panels QFileDialogs.
void install(QApplication& app);
void uninstall();

// For tests and snapshots: the widget showing a window (null while it has none), the dialog
// of an alert's sheet, the line edit over a window's focused field, a window's menu bar.
QWidget* hostWidget(ui::Window& window);
QDialog* sheetDialog(ui::Alert& alert);
QLineEdit* fieldEditor(ui::Window& window);
QMenuBar* menuBar(ui::Window& window);
// Renders a widget and its children at `scale` pixels per point.
QImage grab(QWidget& widget, double scale);

}  // namespace ui::qt
