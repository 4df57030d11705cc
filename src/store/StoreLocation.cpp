/*
 * Names the database file and readies it for use before it is opened. Permissions are set
 * explicitly at each step rather than left to the umask or to what already exists, and the first
 * failing step ends the work with its error text.
 */
#include "StoreLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString StoreLocation::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Kestrify/downloads.sqlite");
}

QString StoreLocation::preparePrivateFile(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray folderBytes = QFile::encodeName(folder);
    const QByteArray fileBytes = QFile::encodeName(path);
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot create the folder %1").arg(folder);
    // mkpath leaves the mode of an existing folder alone, so it is set here, before the file is
    // created inside.
    if (::chmod(folderBytes.constData(), 0700) != 0)
        return QStringLiteral("Cannot restrict the folder %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    // Without O_TRUNC an existing list keeps its contents.
    const int fd = ::open(fileBytes.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("Cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    // The mode given to open() counts only for a newly created file.
    const int modeResult = ::fchmod(fd, 0600);
    ::close(fd);
    if (modeResult != 0)
        return QStringLiteral("Cannot restrict %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}
