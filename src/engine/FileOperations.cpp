/*
 * Moves, copies, measures and preallocates files through POSIX calls; the steps that can fail
 * return a FileError, or an empty optional on success. A move tries a plain rename first. Across
 * filesystems it copies into a hidden sibling of the destination with copyFileInto() and renames
 * that, so the final name is not touched until the copy has succeeded.
 */
#include "FileOperations.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {
QByteArray native(const QString &path) { return QFile::encodeName(path); }

bool isDirectory(const QString &path)
{
    struct stat info;
    return ::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

QString FileError::description() const
{
    // The three strings go in with one arg() call, so a path that holds something like %3 is not
    // itself filled in.
    return QStringLiteral("Error Domain=POSIX Code=%1 \"%2\" UserInfo={operation=%3, path=%4}")
        .arg(code)
        .arg(QString::fromLocal8Bit(std::strerror(code)), operation, path);
}

QString FileError::localizedDescription() const
{
    // ESTALE: OwnFiles found something else than the file we made under the name.
    const QString reason = code == ESTALE ? QStringLiteral("it is not the file Kestrify made (replaced by another program?)")
                                          : QString::fromLocal8Bit(std::strerror(code));
    return QStringLiteral("Could not %1 “%2”: %3").arg(operation, QFileInfo(path).fileName(), reason);
}

qint64 fileSizeAt(const QString &path)
{
    struct stat info;
    // Follows symbolic links; a folder or device counts as no file, while an empty file gives 0.
    if (::stat(native(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return qint64(info.st_size);
}

QString siblingTemporaryPath(const QString &destination, const QString &tag)
{
    const QFileInfo info(destination);
    // /data/film.mkv with the tag "move" gives /data/.film.mkv.move.part; staying in the same
    // folder keeps the later rename on one filesystem.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName().left(200) + QLatin1Char('.') + tag +
           QStringLiteral(".part");
}

std::optional<FileError> moveFileIntoPlace(const QString &from, const QString &to)
{
    // Checked ahead of rename(), which could replace an empty folder if the source were a folder
    // too.
    if (isDirectory(to))
        return FileError::of(QStringLiteral("replace"), to, EISDIR);
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return std::nullopt;
    if (errno != EXDEV)
        return FileError::of(QStringLiteral("move"), to);

    // Another filesystem: copy beside the destination, then rename into place.
    const QString staging = siblingTemporaryPath(to, QStringLiteral("move"));
    const int out = ::open(native(staging).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        return FileError::of(QStringLiteral("write"), staging);
    std::optional<FileError> error = copyFileInto(out, 0, from, fileSizeAt(from));
    // close() can report a write that failed late, so its result counts before the rename; an
    // earlier error is kept as the cause.
    if (::close(out) != 0 && !error)
        error = FileError::of(QStringLiteral("write"), to);
    if (!error && ::rename(native(staging).constData(), native(to).constData()) != 0)
        error = FileError::of(QStringLiteral("move"), to);
    if (error) {
        ::unlink(native(staging).constData());
        // copyFileInto() has only a descriptor for its target and names the source in write
        // errors, so the destination is put in here. Read errors keep the source's path.
        if (error->operation == QLatin1String("write"))
            error->path = to;
        return error;
    }
    ::unlink(native(from).constData());
    return std::nullopt;
}

std::optional<FileError> copyFileInto(int toDescriptor, qint64 offset, const QString &from, qint64 expectedLength)
{
    const qint64 length = fileSizeAt(from);
    // Must come before the comparison: for a missing file the move passes -1 as the expected
    // length too, and the two would match.
    if (length < 0)
        return FileError::of(QStringLiteral("read"), from, ENOENT);
    if (length != expectedLength)
        return FileError::of(QStringLiteral("read"), from, EIO);
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FileError::of(QStringLiteral("read"), from);
    loff_t inOffset = 0;
    loff_t outOffset = offset;
    qint64 left = length;
    bool kernelCopy = true;
    std::vector<char> buffer;
    std::optional<FileError> error;
    while (left > 0 && !error) {
        // At most 1 GiB is asked for at a time; 2.5 GiB takes three rounds or more, since a call
        // may copy less than asked.
        const size_t step = size_t(std::min<qint64>(left, qint64(1) << 30));
        ssize_t done = -1;
        if (kernelCopy) {
            done = ::copy_file_range(in, &inOffset, toDescriptor, &outOffset, step, 0);
            // The kernel cannot copy between these files, so the rest goes through the buffer.
            // Both offsets stand just after the last bytes copied, so nothing is repeated or
            // skipped.
            if (done < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                buffer.resize(1 << 20);
                continue;
            }
        } else {
            done = ::pread(in, buffer.data(), std::min(step, buffer.size()), inOffset);
            if (done > 0) {
                for (ssize_t written = 0; written < done;) {
                    const ssize_t now = ::pwrite(toDescriptor, buffer.data() + written, size_t(done - written), outOffset + written);
                    if (now < 0 && errno != EINTR) {
                        error = FileError::of(QStringLiteral("write"), from);
                        break;
                    }
                    // A short write goes on from where it stopped; an interrupted one counts as 0
                    // bytes and is tried again.
                    written += std::max<ssize_t>(now, 0);
                }
                inOffset += done;
                outOffset += done;
            }
        }
        if (error)
            break;
        if (done < 0) {
            if (errno == EINTR)
                continue;
            error = FileError::of(kernelCopy ? QStringLiteral("write") : QStringLiteral("read"), from);
        } else if (done == 0) {
            error = FileError::of(QStringLiteral("read"), from, EIO);  // the source ended early
        } else {
            left -= done;
        }
    }
    ::close(in);
    return error;
}

std::optional<FileError> reserveSpace(int descriptor, qint64 length, const QString &path)
{
    if (length <= 0)
        return std::nullopt;
    if (::fallocate(descriptor, 0, 0, length) == 0)
        return std::nullopt;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return FileError::of(QStringLiteral("write"), path);
    // Without preallocation only the length is set, with no blocks reserved behind it.
    if (::ftruncate(descriptor, length) != 0)
        return FileError::of(QStringLiteral("write"), path);
    return std::nullopt;
}
