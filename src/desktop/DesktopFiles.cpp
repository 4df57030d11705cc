// File manager calls; every failure ends in the plain folder opening.
#include "DesktopFiles.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

DesktopFiles::DesktopFiles(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus) {}

void DesktopFiles::open(const QString &path)
{
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void DesktopFiles::showInFolder(const QString &path)
{
    if (path.isEmpty())
        return;
    // Without a bus connection the call can't be made, so the folder is opened right away.
    if (!m_bus.isConnected()) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes encoded URIs, so "a b.iso" travels as "a%20b.iso"; the second argument is
    // the startup id, left empty.
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded())} << QString();
    // The call doesn't block: the watcher reports the reply, or an error after 5000 ms without
    // one. As a child of this object it goes with it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        if (done->isError())
            openFolderOf(path);
        else
            emit shownInFileManager(path);
    });
}

// Opens the parent folder without selecting the file; both fallbacks of showInFolder() end here.
void DesktopFiles::openFolderOf(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    emit openedFolderInstead(folder);
}
