// The tray icon's tooltip: the overall progress while downloads run,
// "3 downloading — 45 %, 2.1 MB/s", else the app's name. It follows the manager.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class Download;
class DownloadManager;
class QSystemTrayIcon;

// "N downloading — P %, SPEED" over the running downloads (the percent over those whose size is
// known; left out when none is), "Kestrify" when none runs.
QString trayToolTipText(const QList<Download *> &downloads, double globalSpeed);

// Keeps `icon`'s tooltip at trayToolTipText of `manager`, at its speed ticks (once a second) and
// when its list changes. Main thread only.
class TrayToolTip : public QObject {
    Q_OBJECT
public:
    TrayToolTip(DownloadManager &manager, QSystemTrayIcon &icon, QObject *parent = nullptr);

    void update();

private:
    DownloadManager &m_manager;
    QSystemTrayIcon &m_icon;
};
