// Recording stand-ins of the notification server and the file manager.
#include "DesktopServicesRecorder.h"

#include <QDBusMessage>
#include <QUuid>

// Qt delivers the bus calls of a client to the public slots here, which append the arguments to
// public lists for a test to read. DesktopServicesRecorder holds the one connection that the three
// recorders share, and a service is reachable once its own... method has returned true. Incoming
// calls and the delayed portal answer both go through the event loop, so a test has to keep it
// running while it waits for them.
uint NotificationServerRecorder::Notify(const QString &appName, uint replacesId, const QString &icon,
                                        const QString &summary, const QString &body, const QStringList &actions,
                                        const QVariantMap &hints, int)
{
    bool known = false;
    for (const RecordedNotification &earlier : std::as_const(notifications))
        known |= earlier.id == replacesId;
    // Ids start at 1, and replacements count towards the list size too, so a new id cannot equal
    // an earlier one. A first call gets 1, a second that replaces 1 keeps 1, and a third, new one
    // gets 3. An unknown replacesId is treated as new.
    const uint id = replacesId != 0 && known ? replacesId : uint(notifications.size()) + 1;
    // A replacement is appended as well, so the earlier content stays readable and several entries
    // may share an id. The braces follow the field order of RecordedNotification.
    notifications.append({id, replacesId, appName, icon, summary, body, actions, hints});
    return id;
}

void FileManagerRecorder::ShowItems(const QStringList &uris, const QString &) { shownItems.append(uris); }

// Qt fills the trailing QDBusMessage with the incoming call; it is not one of the D-Bus arguments.
// The path is returned at once and the choice follows as a Response signal on that path.
QDBusObjectPath FileChooserPortalRecorder::OpenFile(const QString &, const QString &title, const QVariantMap &options,
                                                    const QDBusMessage &message)
{
    requests.append({title, options});
    // The path the caller expects: its unique name and its token.
    QString sender = message.service().mid(1);
    // Object paths allow no dots: the sender :1.42 with the token t1 becomes .../request/1_42/t1.
    sender.replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                             .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    // Copied now, so that a test may set another answer for its next request before this one is
    // delivered.
    const QString chosen = answer;
    QDBusConnection bus = m_bus;
    // Answered after the reply, as a portal does once the user has chosen.
    QMetaObject::invokeMethod(
        this,
        [bus, path, chosen]() mutable {
            QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            QVariantMap results;
            if (!chosen.isEmpty())
                results.insert(QStringLiteral("uris"), QStringList{chosen});
            // Code 0 comes with the chosen URI, code 1 with an empty map for a cancelled dialog.
            response << uint(chosen.isEmpty() ? 1 : 0) << results;
            bus.send(response);
        },
        Qt::QueuedConnection);
    return QDBusObjectPath(path);
}

// Qt keeps connections in a process-wide table by name. The random name gives each recorder a
// connection of its own, even when several use the same address. m_name is declared before m_bus
// because connecting needs it.
DesktopServicesRecorder::DesktopServicesRecorder(const QString &address)
    : m_name(QStringLiteral("recorder-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_bus(QDBusConnection::connectToBus(address, m_name))
{
}

// The table holds a reference too, so without this call the connection would outlive the recorder.
DesktopServicesRecorder::~DesktopServicesRecorder() { QDBusConnection::disconnectFromBus(m_name); }

bool DesktopServicesRecorder::ownNotifications()
{
    // The object comes before the name, so that a client waiting for the name finds something to
    // call. The result is false when either registration fails, for instance because the name is
    // already owned.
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

// Sent from the connection that owns the notification name, so clients that filter by that sender
// accept it once ownNotifications has succeeded. The id is not checked against the recorded ones,
// and true does not mean that a client received the signal.
bool DesktopServicesRecorder::invokeAction(uint id, const QString &action)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << action;
    return m_bus.send(signal);
}

bool DesktopServicesRecorder::ownPortal()
{
    return m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                QDBusConnection::ExportAllSlots) &&
           m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}
