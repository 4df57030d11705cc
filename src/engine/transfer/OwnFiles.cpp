/*
 * Opens, creates, checks, removes and renames files through a descriptor of their folder, so that
 * one call's steps all act in the same folder even if its path is changed meanwhile. Opening and
 * removing go through one ownership test on the entry's stat data. Failures are reported through
 * errno, which the folder's scope guard preserves as it closes.
 */
#include "OwnFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray nameOf(const QString &path) { return QFile::encodeName(QFileInfo(path).fileName()); }

// Closes on scope exit, keeping errno.
struct Descriptor {
    int fd;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0) {
            // The caller's return value is computed before this runs, so a failing close would
            // otherwise replace the errno that explains it.
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
};

FileIdentity identityFrom(const struct stat &info) { return {quint64(info.st_dev), quint64(info.st_ino)}; }

// A second hard link means the file can also be reached by another name, so a link count other
// than 1 is refused. With an unknown identity the type, owner and link count alone decide.
bool isOurs(const struct stat &info, const FileIdentity &expected)
{
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1)
        return false;
    return !expected.isKnown() || identityFrom(info) == expected;
}

// Codes that say the rename flag is not available here. EEXIST is not among them, so a taken name
// is reported rather than tried again.
bool unsupported(int code) { return code == EOPNOTSUPP || code == ENOSYS || code == EINVAL; }
}  // namespace

namespace OwnFiles {
int openFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // With these flags a link at the last component may fail with either code. A plain file gives
    // ENOTDIR too; the lstat below sorts it out, and it ends as ELOOP.
    if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR))
        return fd;
    // A folder whose own name is a link of ours (a Downloads folder kept on another disk) is the
    // user's choice; one another account made is never followed.
    struct stat info;
    if (::lstat(folder.constData(), &info) != 0 || !S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) {
        errno = ELOOP;
        return -1;
    }
    return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int openOwn(const QString &path, int flags, const FileIdentity &expected)
{
    const Descriptor folder(openFolderOf(path));
    if (folder.fd < 0)
        return -1;
    // Non-blocking for the open only: a FIFO planted at the name must not hold us.
    const int fd = ::openat(folder.fd, nameOf(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // ELOOP is a link at the name, ENXIO a FIFO without a reader opened for writing. Other codes
    // pass unchanged: the body writer creates the file only on ENOENT.
    if (fd < 0)
        return errno == ELOOP || errno == ENXIO ? (errno = ESTALE, -1) : -1;
    struct stat info;
    // The open descriptor is checked, not the name, so the file examined is the one returned even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !isOurs(info, expected)) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int createNew(const QString &path, int flags, mode_t mode)
{
    const Descriptor folder(openFolderOf(path));
    if (folder.fd < 0)
        return -1;
    return ::openat(folder.fd, nameOf(path).constData(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

FileIdentity identityOf(int descriptor)
{
    struct stat info;
    return ::fstat(descriptor, &info) == 0 ? identityFrom(info) : FileIdentity{};
}

std::optional<FileIdentity> ownEntry(const QString &path, const FileIdentity &expected, qint64 *size)
{
    const Descriptor folder(openFolderOf(path));
    struct stat info;
    if (folder.fd < 0 || ::fstatat(folder.fd, nameOf(path).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isOurs(info, expected))
        return std::nullopt;
    if (size)
        *size = qint64(info.st_size);
    return identityFrom(info);
}

bool entryExists(const QString &path)
{
    struct stat info;
    // lstat looks at a link itself, so one whose target is gone still counts as an entry.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool removeOwn(const QString &path, const FileIdentity &expected)
{
    const Descriptor folder(openFolderOf(path));
    const QByteArray name = nameOf(path);
    struct stat info;
    if (folder.fd < 0 || ::fstatat(folder.fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isOurs(info, expected))
        return false;
    return ::unlinkat(folder.fd, name.constData(), 0) == 0;
}

int renameWithoutReplacing(const QString &from, const QString &to)
{
    const Descriptor folder(openFolderOf(from));
    if (folder.fd < 0)
        return errno;
    const QByteArray source = nameOf(from);
    // Only the file name of `to` is used: from "/a/x" to "/b/y" would end up as "/a/y".
    const QByteArray target = nameOf(to);
    if (::renameat2(folder.fd, source.constData(), folder.fd, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return errno;
    // A filesystem without it: a hard link fails the same way on a taken name.
    if (::linkat(folder.fd, source.constData(), folder.fd, target.constData(), 0) != 0)
        return errno;
    ::unlinkat(folder.fd, source.constData(), 0);
    return 0;
}
}  // namespace OwnFiles
