/*
 * Readies a download's folder through POSIX calls and finds an unused file name in it. nameMaxAt()
 * gives the length limit, from which the naming functions hold back room for partial names.
 * freeFilename() then tries the fitted name and its numbered forms in turn. The name is looked up,
 * not reserved, so the answer holds for the moment of the lookup.
 */
#include "DownloadFolder.h"

#include "FileNaming.h"
#include "PartialFile.h"
#include "model/ByteCountFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool entryExists(const QString &path)
{
    struct stat info;
    // lstat does not follow links, so a dangling symbolic link still counts as holding its name.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// At least 16 bytes are left for the name, however small the limit.
qsizetype finalNameRoom(int nameMax) { return std::max<qsizetype>(16, nameMax - kPartialNameOverhead); }
}  // namespace

int nameMaxAt(const QString &folder)
{
    QString existing = QDir::cleanPath(QDir(folder).absolutePath());
    for (;;) {
        // pathconf also returns -1 for "no limit" and then leaves errno alone; a stale ENOENT
        // would send the loop up to the parent.
        errno = 0;
        const long value = ::pathconf(QFile::encodeName(existing).constData(), _PC_NAME_MAX);
        if (value > 0)
            return int(std::min<long>(value, 4096));
        if (errno != ENOENT && errno != ENOTDIR)
            return 255;
        const QString parent = QFileInfo(existing).absolutePath();
        // The root is its own parent, which ends the climb.
        if (parent == existing)
            return 255;
        existing = parent;
    }
}

QString fittedFilename(const QString &filename, int nameMax)
{
    const auto [stem, extension] = splitExtension(filename);
    return shortenedFilename(stem, extension, finalNameRoom(nameMax));
}

std::optional<QString> prepareDownloadFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QStringLiteral("No download folder is set");
    if (!QDir().mkpath(folder))
        return QStringLiteral("Could not create the download folder “%1”").arg(folder);
    // mkpath also succeeds for a folder that exists already, whatever its permissions. Creating
    // entries takes both write and search permission.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("Could not write to the download folder “%1”: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

qint64 freeSpaceAt(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    // f_bavail is counted in units of f_frsize, not f_bsize.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

std::optional<QString> spaceShortage(const QString &folder, const QString &filename, qint64 needed)
{
    const qint64 free = freeSpaceAt(folder);
    // An unknown size or unknown free space (-1) does not hold the download back.
    if (needed <= 0 || free < 0 || needed <= free)
        return std::nullopt;
    return QStringLiteral("Not enough disk space for %1: %2 needed, %3 free").arg(filename, formatByteCount(needed), formatByteCount(free));
}

QString numberedFilename(const QString &filename, int number, int nameMax)
{
    const auto [stem, extension] = splitExtension(filename);
    // The number travels as part of the extension, so shortening cuts the stem and not the number.
    return shortenedFilename(stem, QStringLiteral(" (%1)%2").arg(number).arg(extension), finalNameRoom(nameMax));
}

NameFreeOnDisk nameFreeOnDisk(const QString &folder, const QString &wanted)
{
    return {folder, wanted, freeFilename(folder, wanted, {}, nameMaxAt(folder))};
}

QString freeFilename(const QString &folder, const QString &filename, const std::function<bool(const QString &)> &taken,
                     int nameMax)
{
    const QDir directory(folder);
    auto isFree = [&](const QString &name) {
        const QString path = directory.filePath(name);
        // The partial path must be unused too, or two downloads could meet in one partial file.
        return !(taken && taken(name)) && !entryExists(path) && !entryExists(partialPathFor(path));
    };
    const QString fitted = fittedFilename(filename, nameMax);
    if (isFree(fitted))
        return fitted;
    for (int number = 1;; ++number) {
        const QString candidate = numberedFilename(fitted, number, nameMax);
        if (isFree(candidate))
            return candidate;
    }
}
