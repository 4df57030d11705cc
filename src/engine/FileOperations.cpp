#include "FileOperations.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray native(const QString &path) { return QFile::encodeName(path); }

FileError errorAt(const QString &operation, const QString &path, int code = errno)
{
    return FileError{code, path, operation};
}

bool isDirectory(const QString &path)
{
    struct stat info;
    return ::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Copies `length` bytes from `in` to `out` at their current offsets.
bool copyRange(int in, int out, qint64 length, int &code)
{
    bool kernelCopy = true;
    while (length > 0) {
        const size_t step = size_t(std::min<qint64>(length, qint64(1) << 30));
        ssize_t done = -1;
        if (kernelCopy) {
            done = ::copy_file_range(in, nullptr, out, nullptr, step, 0);
            if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            done = ::sendfile(out, in, nullptr, step);
        }
        if (done < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            return false;
        }
        if (done == 0) {
            code = EIO;  // the source ended early
            return false;
        }
        length -= done;
    }
    return true;
}
}  // namespace

QString FileError::description() const
{
    return QStringLiteral("Error Domain=POSIX Code=%1 \"%2\" UserInfo={operation=%3, path=%4}")
        .arg(code)
        .arg(QString::fromLocal8Bit(std::strerror(code)), operation, path);
}

QString FileError::localizedDescription() const
{
    return QStringLiteral("Could not %1 “%2”: %3")
        .arg(operation, QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(code)));
}

qint64 fileSizeAt(const QString &path)
{
    struct stat info;
    if (::stat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return qint64(info.st_size);
}

QString siblingTemporaryPath(const QString &destination, const QString &tag)
{
    const QFileInfo info(destination);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName().left(200) + QLatin1Char('.') + tag +
           QStringLiteral(".part");
}

std::optional<FileError> moveFileIntoPlace(const QString &from, const QString &to)
{
    if (isDirectory(to))
        return errorAt(QStringLiteral("replace"), to, EISDIR);
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return std::nullopt;
    if (errno != EXDEV)
        return errorAt(QStringLiteral("move"), to);

    // Another filesystem: copy beside the destination, then rename into place.
    const QString staging = siblingTemporaryPath(to, QStringLiteral("move"));
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errorAt(QStringLiteral("read"), from);
    const int out = ::open(native(staging).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const FileError error = errorAt(QStringLiteral("write"), staging);
        ::close(in);
        return error;
    }
    int code = 0;
    const bool copied = copyRange(in, out, fileSizeAt(from), code);
    ::close(in);
    if (::close(out) != 0 && copied)
        code = errno;
    if (!copied || code != 0 || ::rename(native(staging).constData(), native(to).constData()) != 0) {
        const FileError error = errorAt(QStringLiteral("write"), to, code ? code : errno);
        ::unlink(native(staging).constData());
        return error;
    }
    ::unlink(native(from).constData());
    return std::nullopt;
}

std::optional<FileError> appendFile(int toDescriptor, const QString &from, qint64 expectedLength)
{
    const qint64 length = fileSizeAt(from);
    if (length < 0)
        return errorAt(QStringLiteral("read"), from, ENOENT);
    if (length != expectedLength)
        return errorAt(QStringLiteral("read"), from, EIO);
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errorAt(QStringLiteral("read"), from);
    int code = 0;
    const bool copied = copyRange(in, toDescriptor, length, code);
    ::close(in);
    if (!copied)
        return errorAt(QStringLiteral("write"), from, code);
    return std::nullopt;
}
