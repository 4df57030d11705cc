#include "DownloadFolder.h"

#include "PartialFile.h"
#include "model/ByteCountFormat.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
// Extensions that belong together, kept whole after the number.
bool isDoubleExtension(const QString &last, const QString &before)
{
    static const char *compressed[] = {"gz", "bz2", "xz", "zst", "lz", "lzma", "z"};
    if (before.compare(QLatin1String("tar"), Qt::CaseInsensitive) != 0)
        return false;
    for (const char *extension : compressed)
        if (last.compare(QLatin1String(extension), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool entryExists(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}
}  // namespace

std::optional<QString> prepareDownloadFolder(const QString &folder)
{
    if (folder.isEmpty())
        return QStringLiteral("No download folder is set");
    if (!QDir().mkpath(folder))
        return QStringLiteral("Could not create the download folder “%1”").arg(folder);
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
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

std::optional<QString> spaceShortage(const QString &folder, const QString &filename, qint64 needed)
{
    const qint64 free = freeSpaceAt(folder);
    if (needed <= 0 || free < 0 || needed <= free)
        return std::nullopt;
    return QStringLiteral("Not enough disk space for %1: %2 needed, %3 free").arg(filename, formatByteCount(needed), formatByteCount(free));
}

QString numberedFilename(const QString &filename, int number)
{
    QString stem = filename;
    QString extension;
    const qsizetype lastDot = filename.lastIndexOf(QLatin1Char('.'));
    if (lastDot > 0) {
        stem = filename.left(lastDot);
        extension = filename.mid(lastDot);
        const qsizetype previousDot = stem.lastIndexOf(QLatin1Char('.'));
        if (previousDot > 0 && isDoubleExtension(extension.mid(1), stem.mid(previousDot + 1))) {
            extension = filename.mid(previousDot);
            stem = filename.left(previousDot);
        }
    }
    return QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(extension);
}

QString freeFilename(const QString &folder, const QString &filename, const std::function<bool(const QString &)> &taken)
{
    const QDir directory(folder);
    auto isFree = [&](const QString &name) {
        const QString path = directory.filePath(name);
        return !(taken && taken(name)) && !entryExists(path) && !entryExists(partialPathFor(path));
    };
    if (isFree(filename))
        return filename;
    for (int number = 1;; ++number) {
        const QString candidate = numberedFilename(filename, number);
        if (isFree(candidate))
            return candidate;
    }
}
