// Notify calls, the grouping of completions and the answers to their action buttons.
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

// Action keys and labels in turn: key "default" with label "Open", then "open" and
// "show-in-folder" with theirs. actionInvoked() compares against these keys, so both must change
// together.
const QStringList kCompletedActions{QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("open"),
                                    QStringLiteral("Open"), QStringLiteral("show-in-folder"),
                                    QStringLiteral("Show in Folder")};

}  // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, DesktopFiles &files, QObject *parent)
    : QObject(parent), m_bus(bus), m_files(files)
{
    // Nothing is connected to this timer's timeout; notifyFinished() just asks whether it is still
    // running.
    m_groupWindow.setSingleShot(true);
    m_groupWindow.setInterval(kGroupWindowMs);
    m_groupUpdate.setSingleShot(true);
    m_groupUpdate.setInterval(kGroupUpdateMs);
    connect(&m_groupUpdate, &QTimer::timeout, this, &DesktopNotifier::flushGroup);
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::setGroupTimes(int windowMs, int updateMs)
{
    m_groupWindow.setInterval(windowMs);
    m_groupUpdate.setInterval(updateMs);
}

// Failures get a notification each. Completions that follow one another within the window form a
// group with one notification: the first is sent at once, later ones are counted and shown
// together by flushGroup(). A second and a third completion before the update timer fires end in
// one "3 downloads completed".
void DesktopNotifier::notifyFinished(const Download &download)
{
    if (!m_bus.isConnected()) {
        emit notificationRefused();
        return;
    }
    const DownloadStatus status = download.status();
    if (status == DownloadStatus::failed) {
        send({QStringLiteral("Download failed"),
              download.filename() + QStringLiteral(": ") + download.errorMessage().value_or(QStringLiteral("Failed")),
              {}, QStringLiteral("transfer.error"), {}},
             0, false);
        return;
    }
    if (status != DownloadStatus::completed)
        return;
    if (!m_groupWindow.isActive()) {
        // Too long since the last completion: a new group, whatever the old one waits for.
        ++m_groupGeneration;
        // The old group's reply may still be on its way; the raised generation keeps it from
        // setting these fields again.
        m_groupId = 0;
        m_groupCount = 0;
        m_groupShown = 0;
        m_groupInFlight = false;
        m_flushWaiting = false;
    }
    m_groupLastPath = download.destinationPath();
    m_groupLastName = download.filename();
    // Restarted by each completion, so the group lasts as long as the gaps stay shorter than the
    // window.
    m_groupWindow.start();
    if (++m_groupCount == 1) {
        m_groupShown = 1;
        send({QStringLiteral("Download completed"), download.filename(), kCompletedActions,
              QStringLiteral("transfer.complete"), m_groupLastPath},
             0, true);
        return;
    }
    // Not restarted while it runs: a steady stream of completions could otherwise keep pushing the
    // update back.
    if (!m_groupUpdate.isActive())
        m_groupUpdate.start();
}

// Replaces the group's notification with the current count. While an earlier send has no reply,
// the flush is only marked, and the reply handler in send() calls here again.
void DesktopNotifier::flushGroup()
{
    m_groupUpdate.stop();
    if (m_groupCount <= m_groupShown)
        return;
    // Until the server has named the group's notification there is nothing to replace.
    if (m_groupInFlight) {
        m_flushWaiting = true;
        return;
    }
    m_groupShown = m_groupCount;
    // The buttons act on the latest file: Open opens it, Show in Folder shows where they went.
    send({QStringLiteral("%1 downloads completed").arg(m_groupCount),
          QStringLiteral("The latest: %1").arg(m_groupLastName), kCompletedActions,
          QStringLiteral("transfer.complete"), m_groupLastPath},
         m_groupId, true);
}

// `replaces` 0 asks for a new notification, another id takes that one's place. The reply handler
// files the path under the id the server gave, where actionInvoked() finds it.
void DesktopNotifier::send(const Message &message, uint replaces, bool ofGroup)
{
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("kestrify")},
                            {QStringLiteral("category"), message.category}};
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("Kestrify") << replaces << QStringLiteral("kestrify") << message.summary << message.body
         << message.actions << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    const QString path = message.path;
    // Captured at sending, so a reply that comes after a new group has begun is told apart from
    // the current one's.
    const quint64 generation = m_groupGeneration;
    if (ofGroup)
        m_groupInFlight = true;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path, replaces, ofGroup, generation](QDBusPendingCallWatcher *done) {
                done->deleteLater();
                QDBusPendingReply<uint> reply = *done;
                const bool current = ofGroup && generation == m_groupGeneration;
                if (current)
                    m_groupInFlight = false;
                if (reply.isError()) {
                    emit notificationRefused();  // no server: nothing to show
                    return;
                }
                const uint id = reply.value();
                // The server may have given a new id instead of reusing the old one, whose path is
                // then stale.
                if (replaces && replaces != id)
                    m_paths.remove(replaces);
                if (!path.isEmpty())
                    m_paths.insert(id, path);
                // Later completions of the group take this notification's place.
                if (current)
                    m_groupId = id;
                emit notificationShown(id);
                // Comes last, since flushGroup() replaces the notification in m_groupId, which was
                // set just above.
                if (current && std::exchange(m_flushWaiting, false))
                    flushGroup();
            });
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    // The signal may also arrive for other programs' notifications; ids that aren't in m_paths
    // give an empty path.
    const QString path = m_paths.value(id);
    if (path.isEmpty())
        return;
    if (action == QLatin1String("open") || action == QLatin1String("default"))
        m_files.open(path);
    else if (action == QLatin1String("show-in-folder"))
        m_files.showInFolder(path);
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    m_paths.remove(id);
    // A group whose notification the user closed starts anew with the next completion.
    if (id == m_groupId) {
        // Stopping the window makes notifyFinished() see an ended group; stopping the update keeps
        // a pending count from bringing the closed notification back.
        m_groupUpdate.stop();
        m_groupWindow.stop();
    }
}
