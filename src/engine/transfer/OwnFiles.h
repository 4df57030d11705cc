// Files of ours in a folder another account may write to. Every entry is reached relative to the
// folder's own descriptor and never through a link; a file counts as ours only when it is a
// regular file of our user with one name and, where we recorded it, the very file we made
// (its device and inode). Used from any thread; nothing here keeps state.
#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <sys/types.h>

// Which file a name stood for when we made it.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;

    bool isKnown() const { return inode != 0; }
    bool operator==(const FileIdentity &) const = default;
};

namespace OwnFiles {
// The folder holding `path`, opened without following a link at its own name unless that link is
// our own user's; -1 with errno.
int openFolderOf(const QString &path);
// Opens the entry with `flags` (O_WRONLY, O_RDONLY, O_RDWR) when it is ours, never creating it;
// -1 with errno, ESTALE when something else is there.
int openOwn(const QString &path, int flags, const FileIdentity &expected = {});
// Creates the entry, never over anything that is there (EEXIST); -1 with errno.
int createNew(const QString &path, int flags, mode_t mode = 0666);
// The file's identity; unknown when it cannot be read.
FileIdentity identityOf(int descriptor);
// The identity of what the entry holds when it is ours (and its size in `size`); nothing otherwise.
std::optional<FileIdentity> ownEntry(const QString &path, const FileIdentity &expected = {}, qint64 *size = nullptr);
// True when anything at all is at the entry (a link included).
bool entryExists(const QString &path);
// Removes the entry only when it is ours; false when something else or nothing is there.
bool removeOwn(const QString &path, const FileIdentity &expected = {});
// Renames within the folder of `from` (`to` must be in the same one), never over an existing
// entry; 0 on success, else errno.
int renameWithoutReplacing(const QString &from, const QString &to);
}  // namespace OwnFiles
