// Window set-up and the close-to-hide rule.
#include "PopoverWindow.h"

#include <QEvent>
#include <QSurfaceFormat>

// Sets up a transparent, always-on-top QML window from one URL and turns every close event into a
// hide followed by closedByUser, so the same window can be shown again.
PopoverWindow::PopoverWindow(const QUrl &rootView, bool withTaskbarEntry)
{
    setTitle(QStringLiteral("Kestrify"));
    setFlags((withTaskbarEntry ? Qt::Window : Qt::Tool) | Qt::WindowStaysOnTopHint);
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeRootObjectToView);
    resize(kInitialSize);
    setMinimumSize(kMinimumSize);
    setMaximumSize(kMaximumSize);
    setSource(rootView);
}

bool PopoverWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // Returning without the base handler keeps QQuickView from acting on the close.
        event->ignore();
        hide();
        emit closedByUser();
        return true;
    }
    return QQuickView::event(event);
}
