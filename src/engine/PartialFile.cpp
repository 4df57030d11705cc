/*
 * Takes a download's partial file from claim to final name. claimPartialFile opens the recorded
 * file or creates a new one, then reserves space; publishFile later flushes it and renames it into
 * place, and removePartialFiles clears what is left. Entries are opened, checked and removed
 * through OwnFiles, with the FileIdentity from the claim tying the later steps to the same file.
 */
#include "PartialFile.h"

#include "FolderFlush.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Three digits at most, which is the "-NNN" that kPartialNameOverhead leaves room for.
constexpr int kMostFreshNames = 999;

// Codes taken to mean that the filesystem cannot reserve; others, such as a full disk, fail the
// claim.
bool unsupported(int code) { return code == EOPNOTSUPP || code == ENOSYS || code == EINVAL; }

std::optional<FileError> reserve(int fd, const QString &path, qint64 length, bool fullLength)
{
    if (length <= 0)
        return std::nullopt;
    // Without `fullLength` the file's size must keep telling how many bytes were written, so the
    // blocks are held past its end and the size stays.
    const int mode = fullLength ? 0 : FALLOC_FL_KEEP_SIZE;
    if (::fallocate(fd, mode, 0, length) != 0) {
        if (!unsupported(errno))
            return FileError::of(QStringLiteral("write"), path);
        if (fullLength && ::ftruncate(fd, length) != 0)
            return FileError::of(QStringLiteral("write"), path);
    }
    struct stat info;
    if (fullLength && ::fstat(fd, &info) == 0 && info.st_size < length && ::ftruncate(fd, length) != 0)
        return FileError::of(QStringLiteral("write"), path);
    return std::nullopt;
}

// A new file at `path`, or under the first fresh name free when that one is taken.
int createPartial(const QString &destination, QString &path)
{
    int fd = OwnFiles::createNew(path, O_WRONLY);
    // Only a taken name leads to the next number; another failure ends the loop at once. `path` is
    // left at the last name tried, which the caller reports or keeps.
    for (int number = 2; fd < 0 && errno == EEXIST && number <= kMostFreshNames; ++number) {
        path = freshPartialPath(destination, number);
        fd = OwnFiles::createNew(path, O_WRONLY);
    }
    return fd;
}
}  // namespace

// For "/d/a.zip" this gives "/d/.a.zip.kestrify-part", and the first fresh name after it ends in
// "-2".
QString partialPathFor(const QString &destination)
{
    const QFileInfo info(destination);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".kestrify-part");
}

QString freshPartialPath(const QString &destination, int number)
{
    return partialPathFor(destination) + QStringLiteral("-%1").arg(number);
}

ClaimedPartial claimPartialFile(const QString &destination, const QString &path, const FileIdentity &recorded,
                                bool keepBytes, qint64 length, bool fullLength)
{
    ClaimedPartial claimed;
    claimed.path = path;
    int fd = -1;
    // A file that cannot be opened as ours is no error here: `keptBytes` stays false and a new
    // file is made below, so callers must read that flag before counting on old bytes.
    if (keepBytes) {
        fd = OwnFiles::openOwn(path, O_WRONLY, recorded);
        claimed.keptBytes = fd >= 0;
    }
    if (fd < 0) {
        // Bytes of an earlier try of ours go; whatever else holds the name stays as it is.
        OwnFiles::removeOwn(path, recorded);
        // The path may change again in createPartial, so callers must go on with `claimed.path`,
        // not the path they passed.
        claimed.path = path.isEmpty() ? partialPathFor(destination) : path;
        fd = createPartial(destination, claimed.path);
        if (fd < 0) {
            claimed.error = FileError::of(QStringLiteral("create"), claimed.path);
            return claimed;
        }
    }
    // Read from the descriptor, so it names the file really opened even if the entry at the path
    // is swapped meanwhile.
    claimed.identity = OwnFiles::identityOf(fd);
    struct stat info;
    // Must come before reserve(), which may lengthen the file: with 300 bytes kept and a
    // `fullLength` of 1000, this says 300, and afterwards it would say 1000.
    claimed.size = ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
    claimed.error = reserve(fd, claimed.path, length, fullLength);
    if (::close(fd) != 0 && !claimed.error)
        claimed.error = FileError::of(QStringLiteral("write"), claimed.path);
    return claimed;
}

// An unknown identity gives false, even when some file is at the path.
bool partialFileIntact(const QString &path, const FileIdentity &identity)
{
    return identity.isKnown() && OwnFiles::ownEntry(path, identity).has_value();
}

std::optional<FileError> publishFile(const QString &from, const QString &to, const FileIdentity &identity)
{
    const int fd = OwnFiles::openOwn(from, O_RDONLY, identity);
    if (fd < 0)
        return FileError::of(QStringLiteral("read"), from);
    // Taken from the open file so that the check after the rename has something to compare with,
    // even when the caller passed no identity.
    const FileIdentity opened = OwnFiles::identityOf(fd);
    const bool flushed = ::fsync(fd) == 0;
    // Saved now because close() may overwrite errno.
    const int flushError = errno;
    ::close(fd);
    if (!flushed)
        return FileError::of(QStringLiteral("write"), to, flushError);

    struct stat info;
    // lstat does not follow a link, so only a real directory gets this error of its own; other
    // existing entries are refused by the rename.
    if (::lstat(QFile::encodeName(to).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return FileError::of(QStringLiteral("replace"), to, EISDIR);
    if (const int code = OwnFiles::renameWithoutReplacing(from, to))
        return FileError::of(QStringLiteral("move"), to, code);
    // Swapped between the check and the rename: what came is put back, never left under the name.
    if (!OwnFiles::ownEntry(to, opened)) {
        OwnFiles::renameWithoutReplacing(to, from);
        return FileError::of(QStringLiteral("move"), to, ESTALE);
    }
    const int folder = OwnFiles::openFolderOf(to);
    // The file already has its final name here, so a folder that cannot be opened only skips the
    // flush and the publishing still succeeds.
    if (folder >= 0) {
        FolderFlushes::shared().afterRename(QFileInfo(to).absolutePath(), folder);
        ::close(folder);
    }
    return std::nullopt;
}

QStringList removePartialFiles(const QString &partialPath, const FileIdentity &identity)
{
    QStringList removed;
    if (partialPath.isEmpty())
        return removed;
    if (OwnFiles::removeOwn(partialPath, identity))
        removed.append(partialPath);
    // Read straight from the folder: a folder of many downloads is read at every fresh start.
    const QFileInfo info(partialPath);
    // With the dot in the prefix, ".a.zip.kestrify-part.12.kept" is a body of this file, while
    // ".a.zip.kestrify-part-2" is another partial file and stays.
    const QByteArray prefix = QFile::encodeName(info.fileName()) + '.';
    const QRegularExpression suffix(QStringLiteral("^[0-9]+(\\.kept)?$"));
    DIR *folder = ::opendir(QFile::encodeName(info.absolutePath()).constData());
    if (!folder)
        return removed;
    // Names are gathered first and removed after closedir(), as changing a folder while reading it
    // leaves open which entries readdir() still returns.
    QStringList bodies;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArrayView name(entry->d_name);
        if (name.startsWith(prefix) && suffix.match(QFile::decodeName(name.sliced(prefix.size()).toByteArray())).hasMatch())
            bodies.append(info.absoluteDir().filePath(QFile::decodeName(entry->d_name)));
    }
    ::closedir(folder);
    for (const QString &path : std::as_const(bodies))
        if (OwnFiles::removeOwn(path))
            removed.append(path);
    return removed;
}

qint64 allocatedBytes(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    // st_blocks counts units of 512 bytes whatever the filesystem's block size. Holes in a sparse
    // file are left out and reserved space is included, so this can be below or above the file's
    // length.
    return qint64(info.st_blocks) * 512;
}
