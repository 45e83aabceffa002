// Under Xvfb with a tray host: the status item shows its icon and opens its menu.
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <iostream>

#include "foundation/run_loop.h"
#include "ui/qt/qt_platform.h"
#include "ui/status_item.h"

// Polls from a timer while the Qt event loop runs, and records how far it got in `shown`, `opened`
// and `chosen`. Each one left false is a failure, and any failure makes the exit code 1.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::qt::install(app);
    int failures = 0;
    auto fail = [&](const char* what) {
        std::cerr << "FAIL: " << what << "\n";
        ++failures;
    };
    // The tray host may come up a little after us.
    for (int i = 0; i < 400 && !QSystemTrayIcon::isSystemTrayAvailable(); ++i) {
        QApplication::processEvents();
        QThread::msleep(50);
    }
    if (!ui::StatusBar::system().isAvailable()) {
        fail("no system tray");
        // Without a tray the later steps could only time out.
        return 1;
    }
    auto item = ui::StatusBar::system().statusItem(ui::kSquareStatusItemLength);
    item->button()->setImage(ui::Image::named("TrayIcon"));
    if (!item->button()->image()) fail("tray artwork missing");
    auto menu = ui::Menu::make();
    bool chosen = false;
    menu->addItem("Adjust Sound", [&](ui::MenuItem&) { chosen = true; });
    menu->addItem("Quit", [](ui::MenuItem&) {});
    item->setMenu(menu);

    bool shown = false, opened = false;
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ++ticks;
        if (!shown && !item->screenFrame().isEmpty() && item->host() &&
            !item->screenFrame().isEmpty()) {
            // Set before the click, so later ticks do not click again and close the menu.
            shown = true;
            item->performClick();  // a click on the icon opens the menu
        }
        if (shown && !opened && menu->isOpen()) {
            opened = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) {
                    std::cout << "menu shown with " << m->actions().size() << " items\n";
                    // Triggers the first entry, "Adjust Sound", whose action sets `chosen`. With
                    // any other count nothing is triggered and the run ends by the tick limit.
                    if (m->actions().size() == 2) m->actions().front()->trigger();
                }
        }
        // More than 200 ticks of 50 ms is about 10 seconds, after which the missing steps are
        // reported.
        if ((opened && chosen) || ticks > 200) QApplication::quit();
    });
    poll.start(50);
    QApplication::exec();
    if (!shown) fail("status item icon not embedded in the tray");
    if (!opened) fail("menu did not open");
    if (!chosen) fail("menu item action did not run");
    // The items go while the platform and the application still exist.
    ui::StatusBar::system().removeAll();
    ui::qt::uninstall();
    std::cout << (failures ? "tray check failed\n" : "tray check passed\n");
    return failures ? 1 : 0;
}
