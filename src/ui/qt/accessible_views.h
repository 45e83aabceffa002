#pragma once

#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAccessibleInterface;
class QPainter;
class QWidget;

namespace ui {
class View;
class Window;
}  // namespace ui

namespace ui::qt {

// What assistive technology needs of a window's widget.
class AccessibleWindow {
public:
    virtual ~AccessibleWindow() = default;
    virtual ui::Window& modelWindow() const = 0;
    virtual QWidget& hostWidget() = 0;
    // The content's top edge in the widget (below a menu bar).
    virtual int top() const = 0;
};

// The window widget's interface: its model views, its real child widgets and the live region.
QAccessibleInterface* makeWindowAccessible(AccessibleWindow& window);

// Speaks `text` through the app's live region, listed under `host`.
void announceIn(QWidget* host, const QString& text);

// Raises the events assistive technology follows for one window: focus when the keyboard
// moves, and value, state, name and showing changes found since the last look (the window
// calls it after input and before painting, so every change the user can see is raised).
class AccessibleChangeWatch {
public:
    explicit AccessibleChangeWatch(AccessibleWindow& window);
    ~AccessibleChangeWatch();
    void focusChanged();
    void refresh();

private:
    struct Seen;
    AccessibleWindow& window_;
    std::map<const ui::View*, Seen>* seen_;
    bool refreshing_ = false;
};

// The ring around the control that has the keyboard, in the app's accent colour.
void drawFocusRing(QPainter& painter, AccessibleWindow& window);

}  // namespace ui::qt
