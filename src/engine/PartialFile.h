// The one file a download is written to: a hidden name beside its destination, on the same
// filesystem, renamed into place when complete.
#pragma once

#include "FileOperations.h"

#include <QString>
#include <optional>

// ".{filename}.kestrify-part" in the destination's folder.
QString partialPathFor(const QString &destination);

// Creates the partial file (0666 less the umask) unless it is there, and reserves `length`
// bytes for it. `fullLength`: the file is made that long (chunks are written at their
// offsets); otherwise the space is reserved past its end, which stays where it is.
// A filesystem without reservation gets a sparse file.
std::optional<FileError> preparePartialFile(const QString &path, qint64 length, bool fullLength);

// Flushes `from`, renames it to `to` (never over an existing file) and flushes the folder.
std::optional<FileError> publishFile(const QString &from, const QString &to);

// Removes the partial file and the finished bodies named after it.
void removePartialFiles(const QString &partialPath);

// Bytes the filesystem holds for the file (0 when there is none).
qint64 allocatedBytes(const QString &path);
