// Stands in, on a private bus, for the desktop's notification server and file manager:
// it owns their names, answers their calls and records what it was sent; it can emit
// ActionInvoked as a user's click on a notification button would.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

struct RecordedNotification {
    uint id = 0;
    uint replacesId = 0;
    QString appName;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
};

// A call naming a notification to replace keeps that notification's id, as servers do.
class NotificationServerRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<RecordedNotification> notifications;

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
    QStringList GetCapabilities() const { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    void CloseNotification(uint) {}
};

class FileManagerRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shownItems;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId);
    void ShowFolders(const QStringList &, const QString &) {}
};

// The desktop portal's folder chooser: records each OpenFile request and answers it on the
// request's object path with the folder it was told to pick (none: the user cancelled).
class FileChooserPortalRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    explicit FileChooserPortalRecorder(QDBusConnection &bus) : m_bus(bus) {}
    struct Request {
        QString title;
        QVariantMap options;
    };
    QList<Request> requests;
    QString answer;  // a file: URI, or empty to cancel

public slots:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options,
                             const QDBusMessage &message);

private:
    QDBusConnection &m_bus;
};

class DesktopServicesRecorder {
public:
    // Connects to the bus at `address`; which services to own is up to the caller.
    explicit DesktopServicesRecorder(const QString &address);
    ~DesktopServicesRecorder();

    bool ownNotifications();
    bool ownFileManager();
    bool ownPortal();
    // A click on a notification's button.
    bool invokeAction(uint id, const QString &action);

    NotificationServerRecorder notifications;
    FileManagerRecorder fileManager;

private:
    QString m_name;
    QDBusConnection m_bus;

public:
    FileChooserPortalRecorder portal{m_bus};
};
