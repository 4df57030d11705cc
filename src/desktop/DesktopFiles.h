// Opening a downloaded file with the desktop's handler, and showing it selected in the
// file manager (org.freedesktop.FileManager1 over D-Bus), the folder opened plainly
// where no file manager answers.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class DesktopFiles : public QObject {
    Q_OBJECT
public:
    explicit DesktopFiles(const QDBusConnection &bus, QObject *parent = nullptr);

public slots:
    void open(const QString &path);
    void showInFolder(const QString &path);

signals:
    // Which way the last showInFolder went, for the log and the tests.
    void shownInFileManager(const QString &path);
    void openedFolderInstead(const QString &folder);

private:
    void openFolderOf(const QString &path);

    QDBusConnection m_bus;
};
