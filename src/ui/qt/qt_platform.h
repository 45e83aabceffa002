#pragma once

#include <memory>

class QApplication;

namespace ui::qt {

// Installs the Qt backend: QApplication's event loop drives the main run loop (the
// wake handler posts to the GUI thread, which runs what is due and re-arms a timer),
// windows become widgets that paint their layer trees, the status item a tray icon,
// menus QMenus, alerts our own dialogs and panels QFileDialogs.
void install(QApplication& app);
void uninstall();

}  // namespace ui::qt
