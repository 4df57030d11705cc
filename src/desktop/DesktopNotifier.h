// Desktop notifications for finished downloads (org.freedesktop.Notifications over
// D-Bus): a completed one with "Open" and "Show in Folder", a failed one with its
// message. Without a notification server nothing is shown and nothing else changes.
#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

class Download;
class DesktopFiles;

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    DesktopNotifier(const QDBusConnection &bus, DesktopFiles &files, QObject *parent = nullptr);

    // Raises the notification for a download that has completed or failed.
    void notifyFinished(const Download &download);

signals:
    // The server took a notification and gave it this id.
    void notificationShown(uint id);
    // No server took it (none runs, or it answered with an error).
    void notificationRefused();

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    DesktopFiles &m_files;
    QHash<uint, QString> m_paths;  // notification id -> the completed file it is about
};
