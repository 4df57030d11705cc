// Desktop notifications for finished downloads (org.freedesktop.Notifications over
// D-Bus): a completed one with "Open" and "Show in Folder", a failed one with its
// message. Completions that follow each other within a few seconds share one
// notification: the first is shown at once, the ones after it are gathered and shown
// together as "N downloads completed" in its place (Notify's replaces_id), at most once
// a second. Without a notification server nothing is shown and nothing else changes.
// Main thread only.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class Download;
class DesktopFiles;

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kGroupWindowMs = 4000;
    static constexpr int kGroupUpdateMs = 1000;

    DesktopNotifier(const QDBusConnection &bus, DesktopFiles &files, QObject *parent = nullptr);

    // Raises the notification for a download that has completed or failed.
    void notifyFinished(const Download &download);

    // How long after a completion the next one still joins its notification, and how long
    // gathered completions wait before that notification is updated (tests shorten or
    // lengthen them).
    void setGroupTimes(int windowMs, int updateMs);
    // Shows the gathered completions now.
    void flushGroup();

signals:
    // The server took a notification and gave it this id.
    void notificationShown(uint id);
    // No server took it (none runs, or it answered with an error).
    void notificationRefused();

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    struct Message {
        QString summary;
        QString body;
        QStringList actions;
        QString category;
        QString path;  // the file its buttons act on; empty: no buttons
    };
    // `replaces`: the notification this one takes the place of, 0 for a new one; `ofGroup`: it
    // shows the group of completions.
    void send(const Message &message, uint replaces, bool ofGroup);

    QDBusConnection m_bus;
    DesktopFiles &m_files;
    QHash<uint, QString> m_paths;  // notification id -> the completed file it is about

    // The group of completions being shown.
    QTimer m_groupWindow;  // runs from each completion; once it has ended, the next one starts a new group
    QTimer m_groupUpdate;  // runs while completions wait to be shown
    uint m_groupId = 0;    // the group's notification, once the server has answered
    int m_groupCount = 0;  // completions in the group
    int m_groupShown = 0;  // completions the group's notification counts now
    quint64 m_groupGeneration = 0;
    bool m_groupInFlight = false;  // the group's last Notify has not been answered yet
    bool m_flushWaiting = false;   // completions wait for that answer to be shown
    QString m_groupLastPath;
    QString m_groupLastName;
};
