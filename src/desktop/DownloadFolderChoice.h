// Asks the user for a folder with the desktop's own chooser: the XDG desktop portal's
// FileChooser over D-Bus (OpenFile with "directory") where a portal answers, else the
// fallback its owner gives (the app: Qt's folder dialog). The answer comes back once,
// on the main thread: the folder chosen, or nothing when the user cancelled.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class DownloadFolderChoice : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(std::optional<QUrl>)>;
    using Fallback = std::function<void(const QString &title, const QUrl &current, Done done)>;

    DownloadFolderChoice(const QDBusConnection &bus, Fallback fallback, QObject *parent = nullptr);

    void choose(const QString &title, const QUrl &current, Done done);

signals:
    // Which way the last choice went, for the log and the tests.
    void askedPortal();
    void usedFallback();

private:
    void askFallback(const QString &title, const QUrl &current, const Done &done);

    QDBusConnection m_bus;
    Fallback m_fallback;
    quint64 m_nextToken = 1;
};
