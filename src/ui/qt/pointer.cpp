/*
 * Turns a pointer position in the model's window into a tool tip and a cursor on the hosting
 * widget, asking the model afresh on each call and keeping no state. A clicked link takes a
 * separate path, where its scheme is checked before the desktop gets it.
 */
#include "ui/qt/pointer.h"

#include <QDesktopServices>
#include <QToolTip>
#include <QUrl>

#include "foundation/logging.h"
#include "ui/tool_tip.h"
#include "ui/window.h"

namespace ui::qt {

void showModelToolTip(QWidget& widget, Window& window, Point modelPoint, const QPoint& globalPos) {
    std::string tip = toolTipAt(window, modelPoint);
    if (tip.empty())
        QToolTip::hideText();
    else
        QToolTip::showText(globalPos, QString::fromStdString(tip), &widget);
}

void showLinkCursor(QWidget& widget, Window& window, Point modelPoint) {
    const bool onLink = linkAt(window, modelPoint).has_value();
    if (onLink && widget.cursor().shape() != Qt::PointingHandCursor)
        widget.setCursor(Qt::PointingHandCursor);
    else if (!onLink && widget.testAttribute(Qt::WA_SetCursor))
        widget.unsetCursor();
}

void openLinkOnDesktop(const std::string& link) {
    QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A link such as "example.com" has an empty scheme and is refused with the rest.
    if (!url.isValid() || (scheme != "https" && scheme != "http" && scheme != "mailto")) {
        VLOG_WARNING("Link not opened: only web and mail links open from the app");
        return;
    }
    if (!QDesktopServices::openUrl(url)) VLOG_WARNING("The desktop could not open a link");
}

}  // namespace ui::qt
