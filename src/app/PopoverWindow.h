// The main window opened from the tray icon: floating, transparent, 900 x 600 to start,
// and never destroyed by closing (a close only hides it).
#pragma once

#include <QQuickView>

class PopoverWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr QSize kInitialSize{900, 600};
    static constexpr QSize kMinimumSize{400, 300};
    static constexpr QSize kMaximumSize{2000, 2000};

    // withTaskbarEntry: false for a tool window that only the tray reaches.
    PopoverWindow(const QUrl &rootView, bool withTaskbarEntry);

signals:
    // The user closed the window (its close button or the window manager); it is hidden now.
    void closedByUser();

protected:
    bool event(QEvent *event) override;
};
