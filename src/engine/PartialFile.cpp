#include "PartialFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray native(const QString &path) { return QFile::encodeName(path); }

FileError errorAt(const QString &operation, const QString &path, int code = errno) { return FileError{code, path, operation}; }

bool unsupported(int code) { return code == EOPNOTSUPP || code == ENOSYS || code == EINVAL; }

// rename() that fails with EEXIST instead of replacing a file.
int renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return -1;
    // A filesystem without it: a hard link fails the same way on a taken name.
    if (::link(from.constData(), to.constData()) != 0)
        return -1;
    ::unlink(from.constData());
    return 0;
}
}  // namespace

QString partialPathFor(const QString &destination)
{
    const QFileInfo info(destination);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName().left(200) + QStringLiteral(".kestrify-part");
}

std::optional<FileError> preparePartialFile(const QString &path, qint64 length, bool fullLength)
{
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errorAt(QStringLiteral("create"), path);
    std::optional<FileError> error;
    if (length > 0) {
        const int mode = fullLength ? 0 : FALLOC_FL_KEEP_SIZE;
        if (::fallocate(fd, mode, 0, length) != 0) {
            if (!unsupported(errno))
                error = errorAt(QStringLiteral("write"), path);
            else if (fullLength && ::ftruncate(fd, length) != 0)
                error = errorAt(QStringLiteral("write"), path);
        }
        struct stat info;
        if (!error && fullLength && ::fstat(fd, &info) == 0 && info.st_size < length && ::ftruncate(fd, length) != 0)
            error = errorAt(QStringLiteral("write"), path);
    }
    if (::close(fd) != 0 && !error)
        error = errorAt(QStringLiteral("write"), path);
    return error;
}

std::optional<FileError> publishFile(const QString &from, const QString &to)
{
    const QByteArray source = native(from);
    const QByteArray target = native(to);
    const int fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errorAt(QStringLiteral("read"), from);
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    ::close(fd);
    if (!flushed)
        return errorAt(QStringLiteral("write"), to, flushError);

    struct stat info;
    if (::stat(target.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return errorAt(QStringLiteral("replace"), to, EISDIR);
    if (renameWithoutReplacing(source, target) != 0) {
        if (errno != EXDEV)
            return errorAt(QStringLiteral("move"), to);
        // Another filesystem after all (a folder mounted meanwhile): copy, never over a file.
        if (::stat(target.constData(), &info) == 0)
            return errorAt(QStringLiteral("move"), to, EEXIST);
        if (auto error = moveFileIntoPlace(from, to))
            return error;
    }
    const QString folder = QFileInfo(to).absolutePath();
    const int directory = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return std::nullopt;
}

void removePartialFiles(const QString &partialPath)
{
    const QFileInfo info(partialPath);
    const QDir folder = info.absoluteDir();
    const QString name = info.fileName();
    const QStringList entries = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        if (entry == name || entry.startsWith(name + QLatin1Char('.')))
            QFile::remove(folder.filePath(entry));
}

qint64 allocatedBytes(const QString &path)
{
    struct stat info;
    if (::stat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return qint64(info.st_blocks) * 512;
}
