// The one file a download is written to: a hidden name beside its destination, on the same
// filesystem, renamed into place when complete. The folder may be writable by others: the file
// is reached only through the folder's descriptor, never through a link, and a kept file is used
// only while it is the very file we made (OwnFiles); anything else at its name is left alone.
#pragma once

#include "FileOperations.h"
#include "transfer/OwnFiles.h"

#include <QString>
#include <optional>

// Bytes a partial name adds to the destination's: "." before, ".kestrify-part-NNN" after, and
// room for ".{task}.kept", the name earlier versions gave a finished single body.
inline constexpr int kPartialNameOverhead = 1 + 14 + 4 + 1 + 10 + 5;

// ".{filename}.kestrify-part" in the destination's folder.
QString partialPathFor(const QString &destination);
// A fresh partial name for when something else holds the usual one: ".{filename}.kestrify-part-{n}"
// (n from 2), a form no other download's partial file or final name takes.
QString freshPartialPath(const QString &destination, int number);

struct ClaimedPartial {
    QString path;
    FileIdentity identity;
    bool keptBytes = false;  // the file is the recorded one and its bytes stay
    qint64 size = 0;         // its length before the reservation
    std::optional<FileError> error;
};

// Makes the partial file ready to be written. With `keepBytes`, the file at `path` is used when
// it is ours and, when `recorded` is known, that very file. Otherwise a new file is made: at
// `path` once an earlier file of ours there is removed, or, when something else holds the name,
// under the first free fresh name. Then `length` bytes are reserved: `fullLength`, the file is
// made that long (chunks are written at their offsets); otherwise the space is reserved past its
// end. New files get 0666 less the umask; a filesystem without reservation gets a sparse file.
ClaimedPartial claimPartialFile(const QString &destination, const QString &path, const FileIdentity &recorded,
                                bool keepBytes, qint64 length, bool fullLength);

// True while `path` still is the file `identity` names.
bool partialFileIntact(const QString &path, const FileIdentity &identity);

// Flushes `from` (the file `identity` names, when known), renames it to `to` (never over an
// existing entry) and flushes the folder.
std::optional<FileError> publishFile(const QString &from, const QString &to, const FileIdentity &identity = {});

// Removes the partial file and the finished bodies earlier versions named after it (".{task}" and ".{task}.kept"),
// by those exact names and only where they are ours; `identity` (when known) for the partial file.
// Returns the paths removed.
QStringList removePartialFiles(const QString &partialPath, const FileIdentity &identity = {});

// Bytes the filesystem holds for the file (0 when there is none, or it is no regular file).
qint64 allocatedBytes(const QString &path);
