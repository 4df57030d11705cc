// Recording stand-ins of the notification server and the file manager.
#include "DesktopServicesRecorder.h"

#include <QDBusMessage>
#include <QUuid>

uint NotificationServerRecorder::Notify(const QString &appName, uint replacesId, const QString &icon,
                                        const QString &summary, const QString &body, const QStringList &actions,
                                        const QVariantMap &hints, int)
{
    bool known = false;
    for (const RecordedNotification &earlier : std::as_const(notifications))
        known |= earlier.id == replacesId;
    const uint id = replacesId != 0 && known ? replacesId : uint(notifications.size()) + 1;
    notifications.append({id, replacesId, appName, icon, summary, body, actions, hints});
    return id;
}

void FileManagerRecorder::ShowItems(const QStringList &uris, const QString &) { shownItems.append(uris); }

DesktopServicesRecorder::DesktopServicesRecorder(const QString &address)
    : m_name(QStringLiteral("recorder-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_bus(QDBusConnection::connectToBus(address, m_name))
{
}

DesktopServicesRecorder::~DesktopServicesRecorder() { QDBusConnection::disconnectFromBus(m_name); }

bool DesktopServicesRecorder::ownNotifications()
{
    return m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                QDBusConnection::ExportAllSlots) &&
           m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

bool DesktopServicesRecorder::ownFileManager()
{
    return m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                QDBusConnection::ExportAllSlots) &&
           m_bus.registerService(QStringLiteral("org.freedesktop.FileManager1"));
}

bool DesktopServicesRecorder::invokeAction(uint id, const QString &action)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << action;
    return m_bus.send(signal);
}
