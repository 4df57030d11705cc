// Notify calls and the answers to their action buttons.
#include "DesktopNotifier.h"

#include "DesktopFiles.h"
#include "model/Download.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, DesktopFiles &files, QObject *parent)
    : QObject(parent), m_bus(bus), m_files(files)
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::notifyFinished(const Download &download)
{
    if (!m_bus.isConnected()) {
        emit notificationRefused();
        return;
    }
    const bool completed = download.status() == DownloadStatus::completed;
    if (!completed && download.status() != DownloadStatus::failed)
        return;
    const QString path = download.destinationPath();
    QString summary;
    QString body;
    QStringList actions;
    if (completed) {
        summary = QStringLiteral("Download completed");
        body = download.filename();
        actions = {QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("open"), QStringLiteral("Open"),
                   QStringLiteral("show-in-folder"), QStringLiteral("Show in Folder")};
    } else {
        summary = QStringLiteral("Download failed");
        body = download.filename() + QStringLiteral(": ") +
               download.errorMessage().value_or(QStringLiteral("Failed"));
    }
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("kestrify")},
                            {QStringLiteral("category"), completed ? QStringLiteral("transfer.complete")
                                                                   : QStringLiteral("transfer.error")}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Kestrify") << uint(0) << QStringLiteral("kestrify") << summary << body << actions
         << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path, completed](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    emit notificationRefused();  // no server: nothing to show
                    return;
                }
                if (completed)
                    m_paths.insert(reply.value(), path);
                emit notificationShown(reply.value());
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    const QString path = m_paths.value(id);
    if (path.isEmpty())
        return;
    if (action == QLatin1String("open") || action == QLatin1String("default"))
        m_files.open(path);
    else if (action == QLatin1String("show-in-folder"))
        m_files.showInFolder(path);
}

void DesktopNotifier::notificationClosed(uint id, uint) { m_paths.remove(id); }
