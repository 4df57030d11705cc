// The counts over the list, and the icon set only when its text changes.
#include "TrayToolTip.h"

#include "engine/DownloadManager.h"
#include "model/ByteCountFormat.h"
#include "model/Download.h"

#include <QSystemTrayIcon>

// Sums up the running downloads in one line of text and keeps a tray icon showing it. Three
// manager signals lead to update(), which rebuilds the text from the current list and speed; the
// constructor also calls it once, so the tooltip is right before any signal arrives.
QString trayToolTipText(const QList<Download *> &downloads, double globalSpeed)
{
    int running = 0;
    qint64 received = 0;
    qint64 total = 0;
    for (const Download *download : downloads) {
        if (!download || download->status() != DownloadStatus::downloading)
            continue;
        ++running;
        // Downloads of unknown or zero size are counted but stay out of the percentage: 30 of 100
        // bytes, 60 of 100 and one unknown give 90 / 200, "3 downloading — 45 %".
        if (download->sizeKnown() && download->filesize() > 0) {
            received += std::min(download->downloadedBytes(), download->filesize());
            total += download->filesize();
        }
    }
    if (running == 0)
        return QStringLiteral("Kestrify");
    QString text = QStringLiteral("%1 downloading \u2014 ").arg(running);
    if (total > 0)
        text += QStringLiteral("%1 %, ").arg(int(100.0 * double(received) / double(total)));
    return text + formatSpeed(globalSpeed);
}

TrayToolTip::TrayToolTip(DownloadManager &manager, QSystemTrayIcon &icon, QObject *parent)
    : QObject(parent), m_manager(manager), m_icon(icon)
{
    connect(&m_manager, &DownloadManager::globalSpeedChanged, this, &TrayToolTip::update);
    connect(&m_manager, &DownloadManager::activeDownloadsChanged, this, &TrayToolTip::update);
    connect(&m_manager, &DownloadManager::downloadFinished, this, &TrayToolTip::update);
    update();
}

void TrayToolTip::update()
{
    const QString text = trayToolTipText(m_manager.downloads(), m_manager.globalSpeed());
    if (text != m_icon.toolTip())
        m_icon.setToolTip(text);
}
