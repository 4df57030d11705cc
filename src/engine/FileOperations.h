// File steps of the engine that must never leave a partial file under a final name.
#pragma once

#include <QString>
#include <optional>

struct FileError {
    int code = 0;  // errno
    QString path;
    QString operation;

    // The full form for log lines: domain, code, message and path.
    QString description() const;
    // The short form shown to the user.
    QString localizedDescription() const;
};

qint64 fileSizeAt(const QString &path);  // -1 when there is no file
// Moves `from` to `to`, across filesystems too; `to` is replaced only by the complete file.
std::optional<FileError> moveFileIntoPlace(const QString &from, const QString &to);
// Appends the whole of `from` to the open descriptor, in the kernel where it can.
std::optional<FileError> appendFile(int toDescriptor, const QString &from, qint64 expectedLength);
// A hidden name beside `destination` for writing it before the rename.
QString siblingTemporaryPath(const QString &destination, const QString &tag);
